// The program's top level: banner, usage, file list and the per-file loop.
#include "app/driver.h"

#include <cstdio>
#include <cstring>

#include "app/archive_entry.h"
#include "app/command_line.h"
#include "app/fatal_error.h"
#include "app/open_file.h"
#include "app/platform_files.h"
#include "app/process_state.h"
#include "engine/model_memory.h"
#include "engine/stream_coder.h"
#include "tricks/text/text_trick.h"

namespace {

void printUsage() {
    std::printf("Written by the NIMBOLT developers; PPM modelling with a range coder.\n");
    std::printf("Usage: NIMBOLT <e|d> [switches] <FileName[s] | Wildcard[s]>\n");
    std::printf("Switches (for encoding only):\n");
    std::printf("\t-d     - delete file[s] after processing, default: disabled\n");
    std::printf("\t-fName - set output file name to Name\n");
    // The figures are literals filled into the text. The order default of 12 on the next line is
    // written again in runDriver, so the two must change together.
    std::printf("\t-mN    - use N MB memory - [%d,%d], default: %d\n", 48, 24576, 3072);
    std::printf("\t-oN    - set model order to N - [2,128], default: %d\n", 12);
    std::printf("\t-tN    - set trick number\n");
}

// Restores every entry of one archive; false when the user declined to
// overwrite a file, which stops this archive.
bool decodeArchive(const std::string& path) {
    FILE* archive = openFileOrFail(path.c_str(), "rb");
    bool complete = true;
    for (;;) {
        uint8_t magic[4];
        const size_t got = std::fread(magic, 1, 4, archive);
        // Reading nothing at an entry boundary is the normal end, so an empty archive counts as
        // complete. One to three leftover bytes are fatal, like a wrong magic.
        if (got == 0)
            break;
        // The magic is stored low byte first on any host: bytes 01 02 03 04 give 0x04030201.
        // Widening before the shift keeps the top byte out of an int's sign bit.
        const uint32_t value = static_cast<uint32_t>(magic[0]) | (static_cast<uint32_t>(magic[1]) << 8) |
                               (static_cast<uint32_t>(magic[2]) << 16) | (static_cast<uint32_t>(magic[3]) << 24);
        if (got < 4 || value != kEntryMagic)
            fatalError("read/write for file %s", path.c_str());
        // The entry is decoded from just past its magic, and the next pass reads a magic wherever
        // this call leaves the file position.
        if (!decodeEntry(archive, path)) {
            complete = false;
            break;
        }
    }
    std::fclose(archive);
    return complete;
}

}  // namespace

int runDriver(int argc, char** argv) {
    g_modelOrder = 12;
    std::printf("NIMBOLT  order-N PPM compressor and archiver  v.0.5\n");
    // argc counts the program name, so a command letter without a further argument (argc 2) ends
    // here with -1.
    if (argc < 3) {
        printUsage();
        std::fflush(stdout);
        return -1;
    }
    initEngineTables();
    initTextTables();
    const DriverSettings settings = parseCommandLine(argc, argv);
    g_modelOrder = settings.modelOrder;

    // The whole list is gathered before the first file is processed, so that
    // archives created during the run are never picked up by a pattern.
    std::vector<FileListEntry> fileList;
    for (const std::string& argument : settings.fileArguments) {
        std::vector<FileListEntry> matches = findFiles(argument);
        fileList.insert(fileList.end(), matches.begin(), matches.end());
    }

    for (const FileListEntry& file : fileList) {
        {
            bool done;
            if (settings.encode) {
                // The order is a global, so it is set again for each file and no change made
                // during one encoding reaches the next.
                g_modelOrder = settings.modelOrder;
                done = encodeFileEntry(file, static_cast<uint32_t>(settings.memoryMegabytes), settings.archiveName,
                                       settings.hasTrick ? settings.trickText.c_str() : nullptr);
            } else {
                done = decodeArchive(file.path);
            }
            // A declined overwrite leaves done false, which keeps the archive. When decoding, the
            // file deleted is the archive itself.
            if (settings.deleteAfter && done)
                deleteFile(file.path);
        }
    }
    releaseModelMemory();
    std::fflush(stdout);
    // A declined archive does not alter the exit code.
    return 0;
}
