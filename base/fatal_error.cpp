// The fatal error routine: formats the message and throws it.
#include "base/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    throw FatalError(std::string(text.data()));
}
