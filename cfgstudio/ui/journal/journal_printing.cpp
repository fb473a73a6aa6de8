/*
 * Draws journal rows onto a printer, page by page, at positions given in millimetres and converted
 * to device dots. The rows are split into pages of kPrintedRowsPerPage. Each row is placed by the
 * top of its text, a fixed step below the row before it.
 */
#include "cfgstudio/ui/journal/journal_printing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include "cfgstudio/ui/journal/journal_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::journal {
namespace {

constexpr double kLeftMm = 15.0;
constexpr double kTopMm = 25.0;
constexpr double kRowStepMm = 5.0;
constexpr double kFontHeightMm = 3.5;

void tell(kelm::ui::Prompt& prompt, std::string_view text) {
  prompt.message(std::string(text), std::string(texts::kPrintCaption), kelm::ui::Icon::Error,
                 kelm::ui::Buttons::Ok);
}

}  // namespace

void printJournal(QPrinter& printer, const std::vector<model::JournalEvent>& rows,
                  kelm::ui::Prompt& prompt) {
  printer.setDocName(ui::qtText(texts::kDocumentName));
  // Positions are measured from the paper's edges.
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) {
    tell(prompt, texts::kStartDocFailed);
    return;
  }
  // Resolution is in dots per inch and an inch is 25.4 mm. At 600 dpi one mm is about 23.6 dots,
  // so 3.5 mm text becomes 82.7 + 0.5, truncated to 83 pixels.
  const double dotsPerMm = printer.resolution() / 25.4;
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(static_cast<int>(kFontHeightMm * dotsPerMm + 0.5));
  painter.setFont(font);
  // Rows are placed by the top of their text, the baseline lies lower.
  const double ascent = QFontMetricsF(font, &printer).ascent();

  const std::size_t pages = model::printedPageCount(rows.size());
  for (std::size_t page = 0; page < pages; ++page) {
    // A failed page break is reported, but the rows of that page are still drawn.
    if (page > 0 && !printer.newPage()) tell(prompt, texts::kEndPageFailed);
    // With 50 rows a page, page index 2 covers rows 100 to 149, and the range is cut short at
    // rows.size().
    const std::size_t first = page * model::kPrintedRowsPerPage;
    const std::size_t end = std::min(rows.size(), first + model::kPrintedRowsPerPage);
    for (std::size_t row = first; row < end; ++row) {
      const double topMm = kTopMm + static_cast<double>(row - first) * kRowStepMm;
      painter.drawText(QPointF(kLeftMm * dotsPerMm, topMm * dotsPerMm + ascent),
                       ui::qtText(model::printedRow(rows[row])));
    }
  }
  if (!painter.end()) tell(prompt, texts::kEndDocFailed);
}

}  // namespace kelm::cfgstudio::journal
