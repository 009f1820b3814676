// The overwrite question, and the run's standing answer to it (-y, -n, or A at the question).
#pragma once

#include <atomic>
#include <string>

enum class OverwriteAnswer { Ask, Yes, No };

// One run's overwrite decisions: the standing answer starts as the command
// line gave it (-y, -n, or none), and the answer A to a question sets Yes for
// the rest of the run. Read by the workers, asked on the main thread.
class OverwriteQuestion {
public:
    explicit OverwriteQuestion(OverwriteAnswer standing = OverwriteAnswer::Ask) : standing_(standing) {}

    OverwriteAnswer standing() const { return standing_.load(); }
    // The command line's -y or -n, set before any file is touched.
    void setStanding(OverwriteAnswer standing) { standing_ = standing; }

    // Whether the existing file `name` may be replaced: Y, Enter or A (which
    // answers yes for the rest of the run) give true, N false; Q or Esc print
    // "User break!" and throw the user break; the end of input (a script that
    // gave no answer) is the fatal error "NAME exists: use -y or -n".
    bool ask(const std::string& name);

private:
    std::atomic<OverwriteAnswer> standing_;
};
