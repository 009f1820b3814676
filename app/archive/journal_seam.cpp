// The program's step before a journal is replaced: none. This file holds
// nothing else, so that a test program defining the step itself links without
// it.
#include "app/archive/journal_seam.h"

void beforeJournalReplaced(const std::string&, const std::string&) {}
