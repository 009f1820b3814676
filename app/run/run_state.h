// The state of one run of the program: what it has reported skipped, its
// overwrite answer, and the archive it spooled from standard input. The
// driver owns it and hands it to whatever reports or asks, so that nothing of
// one run outlives it or is shared with another (the library and the tests
// make their own).
#pragma once

#include <string>

#include "app/run/overwrite_answer.h"
#include "app/run/run_report.h"

struct RunState {
    explicit RunState(OverwriteAnswer standing = OverwriteAnswer::Ask) : overwrite(standing) {}

    SkipReport skips;
    OverwriteQuestion overwrite;
    // The temporary copy of an archive read from standard input ("" when
    // none); removed when the run ends, whichever way.
    std::string spooledArchive;
};
