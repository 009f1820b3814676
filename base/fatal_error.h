// Fatal errors: an unrecoverable condition travels as an exception carrying its one-line message.
#pragma once

#include <stdexcept>
#include <string>

// Thrown by fatalError. Only the driver catches it for good: it prints
// "\nError: <message>!" on standard error, rolls back what was being written
// and exits with -1. Code below the driver never prints or exits on its own,
// so decoders can run inside other programs (tests, fuzz targets) and simply
// return on damage.
//
// The message may carry a cause after the condition itself, separated by ": "
// ("read/write for file x.nbt: No space left on device"): what() is the whole
// line, so the cause travels wherever the message is passed on as text.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message, bool userBreak = false)
        : std::runtime_error(message), userBreak_(userBreak) {}
    FatalError(const std::string& condition, const std::string& cause)
        : std::runtime_error(cause.empty() ? condition : condition + ": " + cause), userBreak_(false) {}
    // The user answered Q or Esc at a prompt: "User break!" was already shown.
    bool isUserBreak() const { return userBreak_; }

private:
    bool userBreak_;
};

// Formats the message printf-style and throws it as a FatalError. Never returns.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, with the system's text for `errorNumber` as the cause
// ("can`t open file x.txt: Permission denied").
[[noreturn]] void fatalSystemError(int errorNumber, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The system's text for an errno value.
std::string systemErrorText(int errorNumber);
