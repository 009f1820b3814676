// Fatal errors: an unrecoverable condition travels as an exception carrying its one-line message.
#pragma once

#include <stdexcept>
#include <string>

// Thrown by fatalError. Only the driver catches it for good: it prints
// "\nError: <message>!", rolls back what was being written and exits with -1.
// Code below the driver never prints or exits on its own, so decoders can run
// inside other programs (tests, fuzz targets) and simply return on damage.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message, bool userBreak = false)
        : std::runtime_error(message), userBreak_(userBreak) {}
    // The user answered Q or Esc at a prompt: "User break!" was already shown.
    bool isUserBreak() const { return userBreak_; }

private:
    bool userBreak_;
};

// Formats the message printf-style and throws it as a FatalError. Never returns.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
