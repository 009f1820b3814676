// The fatal error routine: fills in the message, throws it, and tells the kind and status of what was thrown.
#include "base/fatal_error.h"

#include <cstring>
#include <new>

namespace fatal_error_detail {

std::string fillIn(const char* format, const std::string* arguments, size_t count) {
    std::string message;
    size_t next = 0;
    for (size_t i = 0; format[i] != 0; ++i) {
        if (format[i] != '%') {
            message += format[i];
            continue;
        }
        ++i;
        if (format[i] == '%') {
            message += '%';
            continue;
        }
        while (format[i] == 'l')
            ++i;
        if (next < count)
            message += arguments[next++];
    }
    return message;
}

void throwError(ErrorText text, const std::string* arguments, size_t count, int errorNumber) {
    std::string message = fillIn(errorFormat(text), arguments, count);
    if (errorNumber != kNoCause) {
        const std::string cause = systemErrorText(errorNumber);
        if (!cause.empty())
            message += ": " + cause;
    }
    throw FatalError(text, message);
}

}  // namespace fatal_error_detail

int exitStatusFor(ErrorKind kind) {
    // Every failure ends the run with -1 (255 to the shell): the usage screen,
    // a fatal error of any kind and a user break alike.
    switch (kind) {
    case ErrorKind::damage:
    case ErrorKind::inputOutput:
    case ErrorKind::usage:
    case ErrorKind::memory:
    case ErrorKind::userBreak:
    case ErrorKind::cancelled:
    case ErrorKind::internal:
        return -1;
    }
    return -1;
}

ErrorKind errorKindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FatalError& fatal) {
        return fatal.kind();
    } catch (const std::bad_alloc&) {
        return ErrorKind::memory;
    } catch (...) {
        return ErrorKind::internal;
    }
}

std::string errorMessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FatalError& fatal) {
        return fatal.what();
    } catch (const std::bad_alloc&) {
        return errorFormat(ErrorText::outOfMemory);
    } catch (const std::exception& other) {
        const std::string what = other.what();
        return fatal_error_detail::fillIn(errorFormat(ErrorText::internalError), &what, 1);
    } catch (...) {
        const std::string what = "unknown exception";
        return fatal_error_detail::fillIn(errorFormat(ErrorText::internalError), &what, 1);
    }
}

std::exception_ptr makeFatalError(ErrorText text) {
    return std::make_exception_ptr(FatalError(text, errorFormat(text)));
}

std::string systemErrorText(int errorNumber) {
    char text[256];
    // The GNU strerror_r returns its text, which need not be the buffer.
    return std::string(strerror_r(errorNumber, text, sizeof text));
}
