// Command and switch parsing.
#include "app/cli/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <cerrno>

#include "app/archive/append_journal.h"
#include "app/archive/archive_entry.h"
#include "app/archive/archive_reader.h"
#include "app/coding/auto_choice.h"
#include "app/files/platform_files.h"
#include "app/run/run_report.h"
#include "app/cli/trick_text_check.h"
#include "base/fatal_error.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool onlyDigits(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Switches begin with '-' or '/'. On this system '/' also begins absolute
// paths (/dump.sql, /tmp/a.nbt), so an argument that begins with '/' is a
// switch only where it cannot well be a path: a lone letter of a switch that
// takes no value (/d, and /a, /r, /l, /k, /y, /n, /w), /m, /o or /j followed by
// nothing but digits, or /t followed by a digit or '('. Everything else, /f
// and /C with their names too, is a file argument.
bool isSwitch(const char* argument) {
    // A lone "-" is standard input (or, for d, t and l, an archive read from it).
    if (argument[0] == '-')
        return argument[1] != '\0';
    if (argument[0] != '/' || argument[1] == '\0')
        return false;
    const char letter = upper(argument[1]);
    const char* rest = argument + 2;
    switch (letter) {
    case 'D':
    case 'A':
    case 'R':
    case 'L':
    case 'K':
    case 'Y':
    case 'N':
    case 'W':
    case 'U':
        return *rest == '\0';
    case 'M':
    case 'O':
    case 'J':
    case 'V':
        return onlyDigits(rest);
    case 'T':
        return (*rest >= '0' && *rest <= '9') || *rest == '(';
    default:
        return false;
    }
}

// -f with or without a value; an existing file must already be an archive.
// Only a regular file is read (a pipe or a terminal would leave the check
// waiting for bytes) or appended to.
void setArchiveName(DriverSettings& settings, const char* value) {
    // -f-: the archive goes to standard output (e only).
    if (std::strcmp(value, "-") == 0) {
        if (!settings.encode)
            fatalError<ErrorText::archiveToStandardOutputForEncoding>();
        settings.archiveName = "-";
        return;
    }
    settings.archiveName = *value != '\0' ? std::string(value) : defaultArchiveName(currentDirectory());
    if (!fileExists(settings.archiveName))
        return;
    struct stat info;
    if (stat(settings.archiveName.c_str(), &info) != 0)
        fatalSystemError<ErrorText::readWrite>(errno, settings.archiveName.c_str());
    if (!S_ISREG(info.st_mode))
        fatalError<ErrorText::readWriteNotRegular>(settings.archiveName.c_str());
    // An append that was cut off may have left less than a magic; the next
    // append cuts the archive back to what its journal recorded first.
    if (settings.encode && fileExists(journalPath(settings.archiveName)))
        return;
    if (!isArchiveOrEmpty(settings.archiveName))
        fatalError<ErrorText::notAnArchive>(settings.archiveName.c_str());
}

// True when `value` is exactly a decimal number as readSaturatingInt reads it,
// so that the value used is the one written.
bool isPlainNumber(const char* value) {
    if (*value == '+' || *value == '-')
        ++value;
    if (*value < '0' || *value > '9')
        return false;
    while (*value >= '0' && *value <= '9')
        ++value;
    return *value == '\0';
}

// A switch value that was clamped or could not be read as written: the
// setting keeps the reading above, and the user is told what it became.
void warnIfChanged(const char* argument, const char* value, int64_t used, const char* what, const char* unit = "") {
    const int64_t read = readSaturatingInt(value);
    if (isPlainNumber(value) && read == used && std::strlen(value) < 12)
        return;
    reportWarning(std::string(argument) + ": " + what + " set to " + std::to_string(used) + unit);
}

// A number switch (-m, -o, -j) whose value is there but has no digits to
// read (-ofoo, -m=96): reading it as 0 would quietly give the smallest
// setting, so it stops the run, naming the switch. A value that only begins
// with a number (-o12x) keeps its reading, with the warning above.
void requireNumber(const char* argument, const char* value) {
    const char* digits = value;
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r'))
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (*value != '\0' && (*digits < '0' || *digits > '9'))
        fatalError<ErrorText::notANumber>(argument);
}

// "-f out.nbt" with a space: -f alone names the archive after the folder, and
// out.nbt would be taken as a file to compress and then not be found. When the
// next argument ends in ".nbt" and does not exist, the run stops before
// writing anything and says what was probably meant.
void refuseDetachedArchiveName(const char* value, int index, int argc, char** argv) {
    if (*value != '\0' || index + 1 >= argc)
        return;
    const std::string next = argv[index + 1];
    if (next.size() > 4 && next.compare(next.size() - 4, 4, ".nbt") == 0 && !fileExists(next))
        fatalError<ErrorText::detachedArchiveName>(next.c_str(), next.c_str());
}

// -a, -a(N) or -aN: N from 0 to 9 (app/coding/auto_choice.h), 1 when it is not given;
// a value without a number (-afast, -a(x); -a() is -a) is an error naming the
// switch, as for the other number switches; anything else is read as far as it goes, with a warning.
uint32_t readAutoEffort(const char* argument, const char* value) {
    if (*value == '\0')
        return kDefaultEffort;
    const char* position = value;
    const bool parenthesised = *position == '(';
    if (parenthesised)
        ++position;
    const char* digits = position;
    while (*position >= '0' && *position <= '9')
        ++position;
    if (position == digits && !(parenthesised && *position == ')'))
        fatalError<ErrorText::notANumber>(argument);
    const bool wellFormed = position - digits == 1 && (parenthesised ? position[0] == ')' && position[1] == '\0'
                                                                      : position[0] == '\0');
    const uint32_t effort = position > digits ? static_cast<uint32_t>(std::min<int32_t>(readSaturatingInt(digits), 9))
                                              : kDefaultEffort;
    if (!wellFormed)
        reportWarning(std::string(argument) + ": effort set to " + std::to_string(effort));
    return effort;
}

// The commands (E, D, T, L) each switch letter means something to. A switch
// given to a command that does not use it (-t2 to d, -w to t, -CDIR to e) is
// reported and has no effect: scripts that pass the same switches to every
// command keep working, and nobody takes d -s4 for a setting that had one.
// -f is checked for every command (an existing file must be an archive), and
// -c or -C alone keep their own errors.
const char* commandsUsing(char letter) {
    static const struct {
        char letter;
        const char* commands;
    } kUses[] = {
        {'D', "ED"}, {'F', "EDTL"}, {'M', "E"}, {'O', "E"}, {'T', "E"}, {'A', "E"}, {'J', "EDTL"},
        {'R', "E"},  {'U', "E"},    {'V', "D"}, {'L', "E"}, {'K', "D"}, {'C', "D"}, {'I', "E"},
        {'S', "E"},  {'Y', "ED"},   {'N', "ED"}, {'P', "E"}, {'W', "L"},
    };
    for (const auto& use : kUses)
        if (use.letter == letter)
            return use.commands;
    return nullptr;
}

// "-t2: a switch of e, ignored by d", "-d: a switch of e and d, ignored by t".
std::string ignoredSwitchText(const char* argument, const char* commands, char command) {
    std::string users;
    for (const char* c = commands; *c != '\0'; ++c) {
        if (c != commands)
            users += c[1] == '\0' ? " and " : ", ";
        users += static_cast<char>(*c - 'A' + 'a');
    }
    return std::string(argument) + ": a switch of " + users + ", ignored by " +
           static_cast<char>(command - 'A' + 'a');
}

}  // namespace

int32_t readSaturatingInt(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t clampMemoryMegabytes(int32_t requested) {
    const int32_t rounded = (requested / 48) * 48;
    if (rounded < 48)
        return 48;
    if (rounded > 24576)
        return 24576;
    return rounded;
}

int32_t clampModelOrder(int32_t requested) {
    if (requested < 2)
        return 2;
    if (requested > 128)
        return 128;
    return requested;
}

int32_t clampWorkerCount(int32_t requested) {
    if (requested <= 0)
        return 0;
    return requested > kMaxWorkers ? kMaxWorkers : requested;
}

std::string defaultArchiveName(const std::string& directory) {
    const size_t slash = directory.rfind('/');
    std::string base = "NimbFile";
    if (slash != std::string::npos && slash + 1 < directory.size())
        base = directory.substr(slash + 1);
    return makeArchiveName(base);
}

DriverSettings parseCommandLine(int argc, char** argv, bool filter) {
    DriverSettings settings;
    const char command = upper(argv[1][0]);
    if (command != 'E' && command != 'D' && command != 'T' && command != 'L')
        fatalError<ErrorText::unknownCommand>(argv[1]);
    settings.encode = command == 'E';
    settings.inspect = command == 'T' || command == 'L' ? command : 0;

    int index = 2;
    for (; index < argc && isSwitch(argv[index]); ++index) {
        const char* argument = argv[index];
        const char letter = upper(argument[1]);
        const char* value = argument[1] != '\0' ? argument + 2 : argument + 1;
        // Read as for the commands that use it (a value it cannot take is
        // still an error), but said to have no effect here. The filter -z
        // takes the same switches in both directions (tar -I 'nimbolt -z -t1').
        const char* users = commandsUsing(letter);
        if (users != nullptr && std::strchr(users, command) == nullptr && !(letter == 'C' && *value == '\0') &&
            !filter)
            reportWarning(ignoredSwitchText(argument, users, command));
        switch (letter) {
        case 'D':
            settings.deleteAfter = true;
            break;
        case 'F':
            refuseDetachedArchiveName(value, index, argc, argv);
            setArchiveName(settings, value);
            break;
        case 'M':
            requireNumber(argument, value);
            settings.memoryMegabytes = clampMemoryMegabytes(readSaturatingInt(value));
            warnIfChanged(argument, value, settings.memoryMegabytes, "memory", " MB");
            break;
        case 'O':
            requireNumber(argument, value);
            settings.modelOrder = clampModelOrder(readSaturatingInt(value));
            warnIfChanged(argument, value, settings.modelOrder, "order");
            break;
        case 'T': {
            if (settings.hasTrick || settings.autoTrick)
                fatalError<ErrorText::twoTricks>();
            settings.hasTrick = true;
            settings.trickText = value;
            const std::string reading = trickTextReading(value);
            if (!reading.empty())
                reportWarning(std::string(argument) + ": trick text read as " + reading);
            break;
        }
        case 'A':
            // Every candidate trick is tried and the smallest entry kept: with
            // a trick of its own, the choice would be made twice.
            if (settings.hasTrick)
                fatalError<ErrorText::twoTricks>();
            settings.autoTrick = true;
            settings.autoEffort = readAutoEffort(argument, value);
            break;
        case 'J':
            requireNumber(argument, value);
            settings.workers = clampWorkerCount(readSaturatingInt(value));
            if (*value != '\0' && settings.workers != 0)
                warnIfChanged(argument, value, settings.workers, "workers");
            else if (*value != '\0')
                reportWarning(std::string(argument) + ": workers set to one per processor");
            break;
        case 'R':
            settings.recursive = true;
            break;
        case 'U':
            settings.update = true;
            break;
        case 'V': {
            requireNumber(argument, value);
            const int32_t version = readSaturatingInt(value);
            settings.version = version < 1 ? 1 : static_cast<uint32_t>(version);
            warnIfChanged(argument, value, static_cast<int32_t>(settings.version), "version");
            break;
        }
        case 'L':
            settings.followFileLinks = true;
            break;
        case 'K':
            settings.outsideLinks = true;
            break;
        case 'C':
            // -c (lower case, no folder) with d: the restored data go to
            // standard output; -C alone is still a folder switch without its folder.
            if (*value == '\0' && argument[1] == 'c' && !settings.encode && settings.inspect == 0) {
                settings.toStandardOutput = true;
                break;
            }
            if (*value == '\0')
                fatalError<ErrorText::missingFolderName>(argument);
            settings.targetDirectory = value;
            break;
        case 'I':
            if (*value == '\0')
                fatalError<ErrorText::missingEntryName>(argument);
            settings.standardInputName = value;
            break;
        case 'S': {
            requireNumber(argument, value);
            const int32_t megabytes = readSaturatingInt(value);
            settings.pieceMegabytes = megabytes < 1 ? 1 : (megabytes > 2047 ? 2047 : megabytes);
            warnIfChanged(argument, value, settings.pieceMegabytes, "piece size", " MB");
            break;
        }
        case 'Y':
        case 'N': {
            const OverwriteAnswer answer = letter == 'Y' ? OverwriteAnswer::Yes : OverwriteAnswer::No;
            if (settings.overwriteAnswer != OverwriteAnswer::Ask && settings.overwriteAnswer != answer)
                fatalError<ErrorText::yesAndNo>();
            settings.overwriteAnswer = answer;
            break;
        }
        case 'P':
            settings.plain = true;
            break;
        case 'W':
            settings.wideListing = true;
            break;
        default:
            fatalError<ErrorText::unknownSwitch>(argument);
        }
    }
    // -u compares the files with the archive they go to: without -f each file
    // has an archive of its own, which would be replaced, and -f- has none.
    if (settings.encode && settings.update && (settings.archiveName.empty() || settings.archiveName == "-"))
        fatalError<ErrorText::updateWithoutArchive>();
    // When decoding, the arguments after the first "--" choose the entries to restore.
    bool choosing = false;
    for (; index < argc; ++index) {
        if (!settings.encode && !choosing && std::strcmp(argv[index], "--") == 0)
            choosing = true;
        else if (choosing)
            settings.chosenEntries.push_back(argv[index]);
        else
            settings.fileArguments.push_back(argv[index]);
    }
    return settings;
}
