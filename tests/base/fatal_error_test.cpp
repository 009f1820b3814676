// Fatal errors: each kind's exit status, the message table, and what a thrown error carries.
#include "base/fatal_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>

namespace {

// Turns whatever the callback throws into an exception_ptr, so one table can mix FatalError with
// standard exceptions. A null result means that nothing was thrown.
std::exception_ptr thrown(void (*raise)()) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ErrorKinds, EachKindHasItsExitStatus) {
    // The exit codes the user is promised: every failure is -1 (255 to the shell).
    const struct {
        ErrorKind kind;
        int status;
    } cases[] = {
        {ErrorKind::damage, -1}, {ErrorKind::inputOutput, -1}, {ErrorKind::usage, -1},     {ErrorKind::memory, -1},
        {ErrorKind::userBreak, -1}, {ErrorKind::cancelled, -1}, {ErrorKind::internal, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exitStatusFor(c.kind), c.status) << static_cast<int>(c.kind);
}

// Each row's raise is a plain function pointer, so its lambda captures nothing and carries its
// arguments inside. The std::bad_alloc and std::logic_error rows are not raised through
// fatalError: the first must read the same as the outOfMemory text, the second counts as internal
// with its what() in parentheses.
TEST(ErrorKinds, TheKindOfWhatWasThrown) {
    const struct {
        void (*raise)();
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {[] { fatalError<ErrorText::pastCeiling>(); }, ErrorKind::damage,
         "damaged archive (a stream is longer than its entry can be)"},
        {[] { fatalError<ErrorText::readWrite>("x.nbt"); }, ErrorKind::inputOutput, "read/write for file x.nbt"},
        {[] { fatalError<ErrorText::unknownSwitch>("-x"); }, ErrorKind::usage, "unknown switch '-x'"},
        {[] { fatalError<ErrorText::outOfMemory>(); }, ErrorKind::memory, "out of memory"},
        {[] { throw std::bad_alloc(); }, ErrorKind::memory, "out of memory"},
        {[] { fatalError<ErrorText::userBreak>(); }, ErrorKind::userBreak, "User break"},
        {[] { fatalError<ErrorText::cancelled>(); }, ErrorKind::cancelled, "cancelled"},
        {[] { throw std::logic_error("broken"); }, ErrorKind::internal, "internal error (broken)"},
    };
    for (const auto& c : cases) {
        const std::exception_ptr error = thrown(c.raise);
        // A row that threw nothing ends the test here, before the null pointer reaches errorKindOf
        // and errorMessageOf.
        ASSERT_TRUE(error);
        EXPECT_EQ(errorKindOf(error), c.kind) << c.message;
        EXPECT_EQ(errorMessageOf(error), c.message);
    }
}

TEST(ErrorTexts, ArgumentsAreFilledInByTheirType) {
    try {
        // 4000000000 does not fit a signed 32-bit integer; formatted as one it would come out as
        // -294967296, so this row shows that the unsigned type is kept.
        fatalError<ErrorText::entryLengthWrong>("a.txt", static_cast<uint32_t>(4000000000u), 120u);
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(),
                     "read/write for file a.txt: damaged archive (restored 4000000000 bytes, expected 120)");
        EXPECT_EQ(error.text(), ErrorText::entryLengthWrong);
        EXPECT_EQ(error.kind(), ErrorKind::damage);
    }
    try {
        // A negative long has to keep its sign. The limit 2147483647 is 2^31 - 1, one byte short
        // of 2 GiB.
        fatalError<ErrorText::fileTooLarge>(-5L, 2147483647L);
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "out of memory: file larger than 2 GiB (-5 bytes; at most 2147483647)");
    }
    try {
        // The string lives only inside the try block and is destroyed before the handler reads
        // what(), so the error has to hold its finished text itself and not refer to its
        // arguments.
        const std::string name = "notes.txt";
        fatalError<ErrorText::entryDamage>("A.nbt", 2, name, "checksum mismatch");
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "A.nbt: entry 2 (notes.txt): checksum mismatch");
    }
}

TEST(ErrorTexts, APrintedReportHasTheWordsOfTheError) {
    const std::string printed = errorText<ErrorText::damagedTrailer>("records without K");
    EXPECT_EQ(printed, "damaged trailer (records without K)");
    try {
        fatalError<ErrorText::damagedTrailer>("records without K");
    } catch (const FatalError& error) {
        EXPECT_EQ(error.what(), printed);
        EXPECT_EQ(error.kind(), ErrorKind::damage);
    }
}

TEST(ErrorTexts, ASystemErrorCarriesItsCause) {
    try {
        // The cause is handed over as an argument and not taken from errno. The expected text is
        // built with strerror because its wording depends on the platform.
        fatalSystemError<ErrorText::cantOpenFile>(ENOENT, "x.txt");
    } catch (const FatalError& error) {
        EXPECT_EQ(std::string(error.what()), std::string("can`t open file x.txt: ") + std::strerror(ENOENT));
        EXPECT_EQ(error.kind(), ErrorKind::inputOutput);
    }
}

TEST(ErrorTexts, EveryRowIsUsableAndTheTextsUsersSeeAreKept) {
    for (const ErrorTextRow& row : kErrorTexts) {
        EXPECT_TRUE(fatal_error_detail::conversionsKnown(row.format)) << row.format;
        // Looking a row up by its own text has to lead back to that row; a row in the wrong place
        // would show up as a different format.
        EXPECT_EQ(errorTextRow(row.text).format, row.format);
    }
    // The messages the program has always printed, word for word.
    EXPECT_STREQ(errorFormat(ErrorText::cantOpenFile), "can`t open file %s");
    EXPECT_STREQ(errorFormat(ErrorText::readWrite), "read/write for file %s");
    EXPECT_STREQ(errorFormat(ErrorText::unknownCommand), "unknown command '%s'");
    EXPECT_STREQ(errorFormat(ErrorText::twoTricks), "can`t use two tricks");
    EXPECT_STREQ(errorFormat(ErrorText::unknownSwitch), "unknown switch '%s'");
    EXPECT_STREQ(errorFormat(ErrorText::outOfMemory), "out of memory");
    EXPECT_STREQ(errorFormat(ErrorText::exeIntegrity), ".EXE integrity check");
    // Each kind is used by at least one text.
    std::set<ErrorKind> kinds;
    for (const ErrorTextRow& row : kErrorTexts)
        kinds.insert(row.kind);
    // The set drops duplicates, so its size is the number of distinct kinds in the table: the
    // seven listed in EachKindHasItsExitStatus. A new kind needs a text that uses it and a higher
    // number here.
    EXPECT_EQ(kinds.size(), 7u);
}

TEST(ErrorTexts, ConversionsAreCountedAsTheFormatterFillsThemIn) {
    using fatal_error_detail::conversionAt;
    using fatal_error_detail::conversionCount;
    // These checks run at compile time, so the helpers must stay constexpr. A doubled percent sign
    // is literal text and takes no argument.
    static_assert(conversionCount("no conversions, 100%% sure") == 0, "");
    // Length modifiers belong to their conversion: %llu and %ld count once each, which gives five.
    static_assert(conversionCount("%s of %llu at %ld: %d, %u") == 5, "");
    // The index starts at zero, and the answer is the type letter after the modifiers, here the u
    // of %llu.
    static_assert(conversionAt("%s of %llu", 1) == 'u', "");
    const std::string arguments[] = {"a", "1"};
    // The arguments arrive as finished strings, so %llu just takes the second one: "a" and "1"
    // fill the two conversions, and %% shrinks to a single percent sign.
    EXPECT_EQ(fatal_error_detail::fillIn("%s: %llu%% done", arguments, 2), "a: 1% done");
}

}  // namespace
