#pragma once
// Prints the listed journal rows: 50 a page, each row the time text, three
// blanks and the event text, in 3.5 mm Arial, 15 mm from the left edge, the
// first 25 mm from the top and each further one 5 mm lower. Failures are
// told through the prompt and printing goes on where it can.
#include <vector>

#include "cfgstudio/model/journal.h"
#include "platform/ui/prompt.h"

class QPrinter;

namespace kelm::cfgstudio::journal {

void printJournal(QPrinter& printer, const std::vector<model::JournalEvent>& rows,
                  kelm::ui::Prompt& prompt);

}  // namespace kelm::cfgstudio::journal
