// A step run when a journal is about to be replaced: its new text is on disk
// under `replacement`, and the journal at `journal` still holds the earlier
// one. The program's own definition (journal_seam.cpp) does nothing; the test
// build of the program links one of its own in its place, to stop the run in
// that moment. Nothing in the program can change it at run time.
#pragma once

#include <string>

void beforeJournalReplaced(const std::string& journal, const std::string& replacement);
