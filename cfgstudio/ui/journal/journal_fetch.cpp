/*
 * Reads the journal file from the controller into a folder while a modal progress window runs in
 * the GUI thread. fetchJournalFile deletes any earlier copy, opens a link and hands it to a worker
 * thread that connects, gets the file and ends the exchange. The worker then closes the progress
 * window through a queued call. Stop sets the shared abort event that the channel was given, and
 * the result is Cancelled whenever that event is set, even if the read had finished.
 */
#include "cfgstudio/ui/journal/journal_fetch.h"

#include <QProgressDialog>
#include <atomic>
#include <thread>

#include "cfgstudio/model/journal.h"
#include "cfgstudio/ui/journal/journal_texts.h"
#include "cfgstudio/ui/qt_text.h"
#include "platform/sysobj/event.h"

namespace kelm::cfgstudio::journal {
namespace {

namespace sl = servicelink;

sl::CfgResult fetch(ui::ControllerLink link, const std::filesystem::path& folder,
                    const sysobj::Event& abort) {
  // Without an access object there is nothing to read from, and this is reported as not connected.
  if (!link.access) return sl::kCfgNotConnected;
  sl::CfgServiceChannel channel(*link.access, link.kind, &abort);
  sl::CfgResult error = channel.Connect();
  // Each step runs only if the earlier ones succeeded, so the first error is the one returned.
  if (!error) error = channel.GetFile(model::kJournalFileName, folder);
  if (!error) error = channel.EndExchange();
  link.access->Close();
  if (error) return error;
  // A controller without the file ends the read at once, which leaves an
  // empty file; a journal always holds at least its start event.
  std::error_code ec;
  const auto size = std::filesystem::file_size(folder / model::kJournalFileName, ec);
  if (ec || size == 0) return sl::kCfgSourceNotOpened;
  return std::nullopt;
}

}  // namespace

FetchResult fetchJournalFile(const ui::LinkOpener& opener, const std::filesystem::path& folder,
                             QWidget* parent) {
  std::error_code ignored;
  // Removing the old copy first makes the size check see this fetch's file, not a leftover from an
  // earlier fetch.
  std::filesystem::remove(folder / model::kJournalFileName, ignored);
  sysobj::Event abort;
  QProgressDialog progress(ui::qtText(texts::kWait), ui::qtText(texts::kStop), 0, 0, parent);
  progress.setWindowTitle(ui::qtText(texts::kFetchCaption));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  QObject::connect(&progress, &QProgressDialog::canceled, [&abort] { abort.set(); });

  std::atomic<bool> ok{false};
  // The link is opened in the GUI thread and moved into the worker. The locals captured by
  // reference stay alive because join waits for the worker below.
  std::thread worker([&, link = opener ? opener() : ui::ControllerLink{}]() mutable {
    ok = !fetch(std::move(link), folder, abort);
    // The call is queued into the GUI thread, which owns progress, and exec returns once done
    // runs.
    QMetaObject::invokeMethod(
        &progress, [&progress] { progress.done(QDialog::Accepted); }, Qt::QueuedConnection);
  });
  progress.exec();
  // A cancelled fetch ends at the link's next read or write.
  worker.join();
  if (abort.isSet()) return FetchResult::Cancelled;
  return ok ? FetchResult::Fetched : FetchResult::Failed;
}

}  // namespace kelm::cfgstudio::journal
