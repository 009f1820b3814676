// The banner, the usage screen, the help and the version.
#include "app/cli/usage_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/platform_memory.h"
#include "tricks/trick_table.h"

// Holds the program's fixed console texts and recognises the arguments that ask for help or the
// version. The help is built on the usage screen and then walks the trick table, so a trick added
// there gets its line without a change here. The two request tests only compare strings; the
// caller decides what to print. Nothing here keeps state, and the printing functions write to
// standard output through printf.
const char* const kBanner = "NIMBOLT  order-N PPM compressor and archiver  v.0.5";

// Each heading covers the switch lines after it up to the next heading, so where a line is printed
// tells the reader which commands take the switch.
void printUsage() {
    std::printf("Written by the NIMBOLT developers; PPM modelling with a range coder.\n");
    std::printf("Usage: NIMBOLT <e|d> [switches] <FileName[s] | Wildcard[s]>\n");
    std::printf("Switches (for encoding only):\n");
    std::printf("\t-d     - delete file[s] after processing, default: disabled\n");
    std::printf("\t-fName - set output file name to Name\n");
    // The limits and defaults for -m and -o are literals in this text, so a change to the accepted
    // values must be repeated here.
    std::printf("\t-mN    - use N MB memory - [%d,%d], default: %d\n", 48, 24576, 3072);
    std::printf("\t-oN    - set model order to N - [2,128], default: %d\n", 12);
    std::printf("\t-tN    - set trick number\n");
    // The lines above are the format's own; those below add the switches of
    // this program, grouped by the commands they apply to.
    std::printf("\t-a     - choose trick and order per file by coded samples; -a(9): exhaustive,\n"
                "\t         -a(0): every trick at the -o order, coded in full\n");
    std::printf("\t-r     - walk folders: store every file below them with its relative folder\n");
    std::printf("\t-L     - with -r, store what a symbolic link to a file points to (else the link)\n");
    std::printf("\t-p     - plain entries: no trailer (checksum, Unix mode, exact time, dictionary)\n");
    std::printf("\t-sN    - cut every file into pieces of N MB, coded on several workers\n");
    std::printf("\t-      - as a file: standard input (entry named by -iNAME, default stdin)\n");
    std::printf("\t-u     - with -fNAME: leave out files stored already with their path, length and time\n"
                "\t         (standard input is always appended)\n");
    std::printf("\t-f-    - write the archive to standard output\n");
    // Qualifies the "for encoding only" heading above, under which both switches are listed.
    std::printf("\t(-d and the check of an -f archive apply to d as well)\n");
    std::printf("Switches for every command:\n");
    // The count is asked for at print time, so this line differs between machines.
    std::printf("\t-jN    - use N worker threads, default: one per processor (%u here)\n", onlineProcessors());
    std::printf("Switches for e and d:\n");
    std::printf("\t-y, -n - answer every overwrite question with Yes or with No\n");
    std::printf("Switches for d, t and l:\n");
    std::printf("\t-      - as an archive: read it from standard input\n");
    std::printf("\t-CDIR  - d restores into the folder DIR (made when missing)\n");
    std::printf("\t-c     - d writes the restored data to standard output\n");
    std::printf("\t-k     - d restores symbolic links that point outside the target folder too\n");
    std::printf("\t-w     - l shows every column (order, memory, mode, dictionary, trick bytes)\n");
    std::printf("\t-vN    - d restores version N of each name (1: the oldest), not the newest\n");
    std::printf("\tnimbolt d ARCHIVE... -- NAME|PATTERN... restores only the entries chosen\n");
    std::printf("\tnimbolt -z [switches] compresses standard input to standard output (-z -d restores): for tar -I\n");
    std::printf("\tnimbolt t ARCHIVE... tests every entry: decodes it without writing, prints OK or FAILED\n");
    std::printf("\tnimbolt l ARCHIVE... lists every entry (header streams only): lengths, time, checksum, trick\n");
}

void printHelp() {
    printUsage();
    std::printf("Tricks for -t (for example -t2 or -t2(12)):\n");
    for (const TrickRecord& trick : trickTable()) {
        // "2(F)" padded to seven columns, then the description with the parameter's range.
        std::string syntax = std::to_string(trick.number);
        // Starting from a std::string makes each + a string concatenation rather than arithmetic
        // on a literal's pointer.
        if (trick.parameter != nullptr)
            syntax += std::string("(") + trick.parameterLetter + ")";
        // Pads "2(F)" with three blanks, but would also cut a syntax longer than seven characters.
        syntax.resize(7, ' ');
        // Gives the reference below something to bind to when a trick has no parameter.
        const TrickParameterRange none{0, 0, 0};
        const TrickParameterRange& range = trick.parameter != nullptr ? *trick.parameter : none;
        std::printf("\t%s- ", syntax.c_str());
        // The table's help text is itself the format: its conversions must take lowest, highest
        // and fallback in that order and match their types. printf ignores arguments left over, so
        // a text without conversions works, but a literal percent sign must be doubled.
        std::printf(trick.help, range.lowest, range.highest, range.fallback);
        std::printf("\n");
    }
    std::printf("Exit status: 0 when everything was done, 1 when a file or an argument was skipped\n"
                "(each is reported on standard error), 255 after a fatal error or a user break.\n"
                "See nimbolt(1) for the details.\n");
}

// The number is also spelled out in kBanner, so both must change together.
void printVersion() { std::printf("nimbolt 0.5\n"); }

// Only a whole argument matches, so "-hx" is not a request; the argument must not be null, as
// strcmp reads it.
bool isHelpRequest(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 ||
           std::strcmp(argument, "-?") == 0 || std::strcmp(argument, "/?") == 0;
}

bool isVersionRequest(const char* argument) { return std::strcmp(argument, "--version") == 0; }
