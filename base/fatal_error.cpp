// The fatal error routine: formats the message and throws it.
#include "base/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string formatMessage(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data());
}

}  // namespace

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = formatMessage(format, args);
    va_end(args);
    throw FatalError(message);
}

void fatalSystemError(int errorNumber, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = formatMessage(format, args);
    va_end(args);
    throw FatalError(message, systemErrorText(errorNumber));
}

std::string systemErrorText(int errorNumber) {
    char text[256];
    // The GNU strerror_r returns its text, which need not be the buffer.
    return std::string(strerror_r(errorNumber, text, sizeof text));
}
