// Every fatal error the program can report: its kind and its message text, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

// What went wrong, as far as the caller's next step is concerned: the exit
// status, whether a job's failure ends its group, whether a decoder's message
// gains the entry number.
enum class ErrorKind : uint8_t {
    damage,       // an archive, a stream or the dictionary file holds what no encoder writes
    inputOutput,  // a file cannot be opened, read, written, locked or verified
    usage,        // the command line, or the data for the trick it asks for, cannot be used
    memory,       // storage could not be obtained
    userBreak,    // the user answered Q or Esc at a prompt ("User break!" was already shown)
    cancelled,    // the work was stopped because other work of the run failed first
    internal,     // a fault of this program
};

// One message. Its text is printf-like: each conversion (%s for a text, %d,
// %u, %ld or %llu for a number) takes the next argument, formatted by its type.
enum class ErrorText : uint16_t {
    // Command line
    unknownCommand,
    twoTricks,
    unknownSwitch,
    missingFolderName,
    yesAndNo,
    notANumber,
    detachedArchiveName,
    answerNeeded,
    unknownTrick,
    archiveToStandardOutputForEncoding,
    missingEntryName,
    archiveToTerminal,
    filterArgument,
    standardInputTwice,
    updateWithoutArchive,
    // Files
    cantOpenFile,
    cantOpenNotRegular,
    cantOpenDirectoryInTheWay,
    cantLockFile,
    readWrite,
    readWriteNotRegular,
    readWriteDetail,
    verificationFailed,
    verificationCantOpen,
    noDictionaryFile,
    noDictionaryTried,
    // Archives and journals
    notAnArchive,
    notAJournal,
    interruptedWrite,
    entryDamage,
    entryDamageUnnamed,
    damagedEntryDetail,
    entryPastCeiling,
    entryLengthWrong,
    entryCutShort,
    checksumMismatch,
    damagedTrailer,
    unsafeFolder,
    folderProblem,
    testFailed,
    damagedPieces,
    // Streams and tricks
    pastCeiling,
    damagedMatchStream,
    damagedSegmentationHeader,
    damagedSegmentationGroup,
    segmentationTooDeep,
    unknownTrickInArchive,
    noExeMode,
    noTrickNumber,
    damagedSpaceRuns,
    damagedTextHeader,
    damagedCaseCoding,
    damagedWordCoding,
    damagedLineStream,
    wordCodingRefused,
    exeIntegrity,
    damagedSampledHeader,
    dictionaryWordCount,
    dictionaryLastWord,
    dictionaryEmptyWord,
    dictionaryLowByte,
    dictionaryBlockCount,
    dictionaryEndsEarly,
    dictionaryNegativeSize,
    dictionaryEmptyBlock,
    dictionaryNoRecord,
    // Memory, the user, the run
    outOfMemory,
    fileTooLarge,
    userBreak,
    cancelled,
    internalError,
};

struct ErrorTextRow {
    ErrorText text;
    ErrorKind kind;
    const char* format;
};

// In the order of ErrorText (checked below), so that a text is found by its number.
constexpr ErrorTextRow kErrorTexts[] = {
    {ErrorText::unknownCommand, ErrorKind::usage, "unknown command '%s'"},
    {ErrorText::twoTricks, ErrorKind::usage, "can`t use two tricks"},
    {ErrorText::unknownSwitch, ErrorKind::usage, "unknown switch '%s'"},
    {ErrorText::missingFolderName, ErrorKind::usage, "missing folder name in '%s'"},
    {ErrorText::yesAndNo, ErrorKind::usage, "can`t use -y and -n together"},
    {ErrorText::notANumber, ErrorKind::usage, "%s: not a number"},
    {ErrorText::detachedArchiveName, ErrorKind::usage, "%s does not exist: did you mean -f%s?"},
    {ErrorText::answerNeeded, ErrorKind::usage, "%s exists: use -y or -n"},
    {ErrorText::unknownTrick, ErrorKind::usage, "unknown trick %d (valid: %s)"},
    {ErrorText::archiveToStandardOutputForEncoding, ErrorKind::usage,
     "-f- writes an archive to standard output: for e only"},
    {ErrorText::missingEntryName, ErrorKind::usage, "missing entry name in '%s'"},
    {ErrorText::archiveToTerminal, ErrorKind::usage, "compressed data not written to a terminal: use -fNAME or a pipe"},
    {ErrorText::filterArgument, ErrorKind::usage, "the filter -z reads standard input only; '%s' is not a switch"},
    {ErrorText::standardInputTwice, ErrorKind::usage, "standard input can be read only once"},
    {ErrorText::updateWithoutArchive, ErrorKind::usage,
     "-u leaves out what the archive of -fNAME holds: it needs such an archive (not -f- or none)"},

    {ErrorText::cantOpenFile, ErrorKind::inputOutput, "can`t open file %s"},
    {ErrorText::cantOpenNotRegular, ErrorKind::inputOutput, "can`t open file %s: not a regular file"},
    {ErrorText::cantOpenDirectoryInTheWay, ErrorKind::inputOutput,
     "can`t open file %s: a directory of that name is in the way"},
    {ErrorText::cantLockFile, ErrorKind::inputOutput, "can`t lock file %s"},
    {ErrorText::readWrite, ErrorKind::inputOutput, "read/write for file %s"},
    {ErrorText::readWriteNotRegular, ErrorKind::inputOutput, "read/write for file %s: not a regular file"},
    {ErrorText::readWriteDetail, ErrorKind::inputOutput, "read/write for file %s: %s"},
    {ErrorText::verificationFailed, ErrorKind::inputOutput, "verification failed for %s: %s; the file is kept"},
    {ErrorText::verificationCantOpen, ErrorKind::inputOutput,
     "verification failed for %s: can`t open the archive; the file is kept"},
    {ErrorText::noDictionaryFile, ErrorKind::inputOutput, "no word dictionary %s found: can`t open file %s"},
    {ErrorText::noDictionaryTried, ErrorKind::inputOutput, "no word dictionary %s found, tried %s"},

    {ErrorText::notAnArchive, ErrorKind::damage, "read/write for file %s: not a NIMBOLT archive"},
    {ErrorText::notAJournal, ErrorKind::damage, "read/write for file %s: not a NIMBOLT journal"},
    {ErrorText::interruptedWrite, ErrorKind::damage,
     "read/write for file %s: interrupted write (entry %u was cut off; its journal %s "
     "remains, and the next e -f%s removes the partial entry)"},
    // Damage found in an entry is named by the archive, the entry's number and
    // (once read) its stored name in front of its own text (app/archive/entry_damage.h).
    {ErrorText::entryDamage, ErrorKind::damage, "%s: entry %u (%s): %s"},
    {ErrorText::entryDamageUnnamed, ErrorKind::damage, "%s: entry %u: %s"},
    {ErrorText::damagedEntryDetail, ErrorKind::damage, "read/write for file %s: damaged archive (%s)"},
    {ErrorText::entryPastCeiling, ErrorKind::damage,
     "read/write for file %s: damaged archive (a stream is longer than the entry can be)"},
    {ErrorText::entryLengthWrong, ErrorKind::damage,
     "read/write for file %s: damaged archive (restored %u bytes, expected %u)"},
    {ErrorText::entryCutShort, ErrorKind::damage, "read/write for file %s: damaged archive (the entry is cut short)"},
    {ErrorText::checksumMismatch, ErrorKind::damage, "checksum mismatch"},
    {ErrorText::damagedTrailer, ErrorKind::damage, "damaged trailer (%s)"},
    {ErrorText::unsafeFolder, ErrorKind::damage, "unsafe folder \"%s\""},
    {ErrorText::folderProblem, ErrorKind::inputOutput, "read/write for file %s: folder %s%s %s"},
    {ErrorText::testFailed, ErrorKind::damage, "%s"},
    {ErrorText::damagedPieces, ErrorKind::damage, "damaged archive (%s: %s)"},

    {ErrorText::pastCeiling, ErrorKind::damage, "damaged archive (a stream is longer than its entry can be)"},
    {ErrorText::damagedMatchStream, ErrorKind::damage, "damaged archive (match stream)"},
    {ErrorText::damagedSegmentationHeader, ErrorKind::damage, "damaged archive (segmentation header)"},
    {ErrorText::damagedSegmentationGroup, ErrorKind::damage,
     "damaged archive (segmentation group of %d bytes for pieces of %llu)"},
    {ErrorText::segmentationTooDeep, ErrorKind::damage, "segmentation nested deeper than %d levels"},
    {ErrorText::unknownTrickInArchive, ErrorKind::damage, "unknown trick %d (valid: %s)"},
    {ErrorText::noExeMode, ErrorKind::damage, "unknown trick (the header ends before the executable trick's mode)"},
    {ErrorText::noTrickNumber, ErrorKind::damage, "unknown trick (the header ends before the trick number)"},
    {ErrorText::damagedSpaceRuns, ErrorKind::damage, "damaged space-run stream"},
    {ErrorText::damagedTextHeader, ErrorKind::damage, "damaged text trick header"},
    {ErrorText::damagedCaseCoding, ErrorKind::damage, "damaged case-coded text"},
    {ErrorText::damagedWordCoding, ErrorKind::damage, "damaged word-coded text"},
    {ErrorText::damagedLineStream, ErrorKind::damage, "damaged line stream"},
    {ErrorText::wordCodingRefused, ErrorKind::usage, "text holding the bytes 22, 23 or 24 cannot be word coded"},
    {ErrorText::exeIntegrity, ErrorKind::damage, ".EXE integrity check"},
    {ErrorText::damagedSampledHeader, ErrorKind::damage, "damaged archive: sampled-data header %d"},
    {ErrorText::dictionaryWordCount, ErrorKind::damage, "dictionary file %s holds %d words, not a usable count"},
    {ErrorText::dictionaryLastWord, ErrorKind::damage, "dictionary file %s: its word block does not end with a word"},
    {ErrorText::dictionaryEmptyWord, ErrorKind::damage, "dictionary file %s holds an empty word"},
    {ErrorText::dictionaryLowByte, ErrorKind::damage, "dictionary file %s holds a word byte below 64"},
    {ErrorText::dictionaryBlockCount, ErrorKind::damage, "dictionary file %s: its word block holds %d words, not %d"},
    {ErrorText::dictionaryEndsEarly, ErrorKind::damage, "dictionary file %s ends early"},
    {ErrorText::dictionaryNegativeSize, ErrorKind::damage, "dictionary file %s holds a negative record size"},
    {ErrorText::dictionaryEmptyBlock, ErrorKind::damage, "dictionary file %s holds an empty word block"},
    {ErrorText::dictionaryNoRecord, ErrorKind::damage, "dictionary record %d does not exist"},

    {ErrorText::outOfMemory, ErrorKind::memory, "out of memory"},
    {ErrorText::fileTooLarge, ErrorKind::memory, "out of memory: file larger than 2 GiB (%ld bytes; at most %ld)"},
    {ErrorText::userBreak, ErrorKind::userBreak, "User break"},
    {ErrorText::cancelled, ErrorKind::cancelled, "cancelled"},
    {ErrorText::internalError, ErrorKind::internal, "internal error (%s)"},
};

constexpr size_t kErrorTextCount = sizeof kErrorTexts / sizeof kErrorTexts[0];

constexpr bool errorTextsInOrder() {
    for (size_t i = 0; i < kErrorTextCount; ++i)
        if (static_cast<size_t>(kErrorTexts[i].text) != i)
            return false;
    return static_cast<size_t>(ErrorText::internalError) + 1 == kErrorTextCount;
}
static_assert(errorTextsInOrder(), "kErrorTexts must list every ErrorText once, in the order of the enum");

constexpr const ErrorTextRow& errorTextRow(ErrorText text) { return kErrorTexts[static_cast<size_t>(text)]; }
constexpr const char* errorFormat(ErrorText text) { return errorTextRow(text).format; }
constexpr ErrorKind errorKind(ErrorText text) { return errorTextRow(text).kind; }
