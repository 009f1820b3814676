// Fatal errors: an unrecoverable condition travels as an exception carrying its kind and its one-line message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error_texts.h"

// Thrown by fatalError. Only the driver catches it for good: it prints
// "\nError: <message>!" on standard error, rolls back what was being written
// and exits with the status of the error's kind. Code below the driver never
// prints or exits on its own, so decoders can run inside other programs
// (tests, fuzz targets) and simply return on damage.
//
// The message may carry a cause after the condition itself, separated by ": "
// ("read/write for file x.nbt: No space left on device"): what() is the whole
// line, so the cause travels wherever the message is passed on as text.
// Callers that must tell errors apart look at text() or kind(), never at what().
class FatalError : public std::runtime_error {
public:
    FatalError(ErrorText text, const std::string& message) : std::runtime_error(message), text_(text) {}
    ErrorText text() const { return text_; }
    ErrorKind kind() const { return errorKind(text_); }

private:
    ErrorText text_;
};

// The process's exit status after an error of `kind`.
int exitStatusFor(ErrorKind kind);

// The kind of whatever a job or a call threw: a FatalError's own, memory for
// std::bad_alloc, internal for anything else.
ErrorKind errorKindOf(const std::exception_ptr& error);

// The one-line message for whatever was thrown, as the driver prints it
// (std::bad_alloc is "out of memory").
std::string errorMessageOf(const std::exception_ptr& error);

// A FatalError as an exception_ptr, for code that hands errors on without throwing.
std::exception_ptr makeFatalError(ErrorText text);

// The system's text for an errno value.
std::string systemErrorText(int errorNumber);

namespace fatal_error_detail {

constexpr bool isConversionLetter(char c) { return c == 's' || c == 'd' || c == 'u'; }

// The conversion letter of the `index`-th conversion of `format`, 0 past the
// last; "%%" is no conversion, 'l' length modifiers are skipped.
constexpr char conversionAt(const char* format, size_t index) {
    for (size_t i = 0; format[i] != 0; ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (format[i] == '%')
            continue;
        while (format[i] == 'l')
            ++i;
        if (index == 0)
            return format[i];
        --index;
    }
    return 0;
}

constexpr size_t conversionCount(const char* format) {
    size_t count = 0;
    while (conversionAt(format, count) != 0)
        ++count;
    return count;
}

constexpr bool conversionsKnown(const char* format) {
    for (size_t i = 0; i < conversionCount(format); ++i)
        if (!isConversionLetter(conversionAt(format, i)))
            return false;
    return true;
}

template <typename T>
constexpr bool isTextArgument() {
    using Plain = std::decay_t<T>;
    return std::is_same<Plain, const char*>::value || std::is_same<Plain, char*>::value ||
           std::is_same<Plain, std::string>::value;
}

template <typename... Args, size_t... Index>
constexpr bool argumentsFit(const char* format, std::index_sequence<Index...>) {
    (void)format;  // unused when there are no arguments
    return (true && ... && ((conversionAt(format, Index) == 's') == isTextArgument<Args>()));
}

inline std::string argumentText(const char* text) { return text; }
inline std::string argumentText(const std::string& text) { return text; }
template <typename T, std::enable_if_t<std::is_integral<T>::value, int> = 0>
std::string argumentText(T number) {
    return std::to_string(number);
}

// `format` with its conversions replaced by `arguments`, in order.
std::string fillIn(const char* format, const std::string* arguments, size_t count);

constexpr int kNoCause = -1;

// Throws the filled-in text, followed by the system's text for `errorNumber` unless it is kNoCause.
[[noreturn]] void throwError(ErrorText text, const std::string* arguments, size_t count, int errorNumber);

template <ErrorText text, typename... Args>
constexpr void checkArguments() {
    static_assert(conversionsKnown(errorFormat(text)), "an error text may use only %s, %d, %u, %ld and %llu");
    static_assert(conversionCount(errorFormat(text)) == sizeof...(Args),
                  "the arguments must match the conversions of the error text");
    static_assert(argumentsFit<Args...>(errorFormat(text), std::index_sequence_for<Args...>()),
                  "%s takes a text, the other conversions take a number");
}

template <ErrorText text, typename... Args>
[[noreturn]] void raise(int errorNumber, const Args&... args) {
    checkArguments<text, Args...>();
    const std::string arguments[] = {std::string(), argumentText(args)...};
    throwError(text, arguments + 1, sizeof...(Args), errorNumber);
}

}  // namespace fatal_error_detail

// The message `text` of the table with `args` filled in, for a report that is
// printed instead of thrown (the same words as the error would carry).
template <ErrorText text, typename... Args>
std::string errorText(const Args&... args) {
    fatal_error_detail::checkArguments<text, Args...>();
    const std::string arguments[] = {std::string(), fatal_error_detail::argumentText(args)...};
    return fatal_error_detail::fillIn(errorFormat(text), arguments + 1, sizeof...(Args));
}

// Throws the message `text` of the table, its conversions filled in with
// `args` (checked against the text when compiled). Never returns.
template <ErrorText text, typename... Args>
[[noreturn]] void fatalError(const Args&... args) {
    fatal_error_detail::raise<text>(fatal_error_detail::kNoCause, args...);
}

// The same, with the system's text for `errorNumber` as the cause
// ("can`t open file x.txt: Permission denied").
template <ErrorText text, typename... Args>
[[noreturn]] void fatalSystemError(int errorNumber, const Args&... args) {
    fatal_error_detail::raise<text>(errorNumber, args...);
}
