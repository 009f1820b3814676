// Walking an archive's header streams for the versions of each stored path.
#include "app/archive/stored_versions.h"

#include <cerrno>

#include "app/archive/archive_reader.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/entry_index.h"
#include "app/archive/piece_coding.h"
#include "app/coding/engine_shelf.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"
#include "tricks/coding_context.h"

// Walks an archive entry by entry and gathers from headers and trailers a list of versions in
// archive order, the pieces of one whole folded into a single version. Each turn of the loop must
// leave the archive at the end of the entry's data, by stepping over it or by decoding it, before
// the next entry is asked for. The order of the list then decides which version of a path is the
// newest.
std::string storedVersionPath(const std::string& name, const EntryTrailer& trailer) {
    const std::string shown = trailer.hasPiece ? wholeNameOf(name) : name;
    return trailer.hasFolder ? trailer.folder + "/" + shown : shown;
}

bool readStoredVersions(CodingContext& context, ArchiveReader& reader, bool decodeUnindexed,
                        std::vector<StoredVersion>& versions) {
    // The line and progress pointers are cleared in a copy, so the caller's context keeps its own.
    CodingContext quiet = context;
    quiet.line = nullptr;
    quiet.progress = nullptr;
    EngineInUse engine(quiet, EngineInUse::engine);
    while (reader.nextEntry()) {
        const uint32_t number = reader.entryNumber();
        EntryStart start = readEntryStart(quiet, reader.file(), reader.path(), number);
        EntryDataSpan span;
        EntryTrailer trailer = start.trailer;
        if (locateEntryData(start, reader.file(), span)) {
            if (!skipEntryData(reader.file(), span))
                fatalSystemError<ErrorText::readWrite>(errno, printableName(reader.path()).c_str());
        } else if (decodeUnindexed) {
            // Decoding also yields the trailer, which replaces the one taken from the entry's
            // start.
            trailer = decodeStartedEntry(quiet, reader.file(), reader.path(), number, start).trailer;
        } else {
            // Versions gathered so far stay in the vector, so the caller must go by the result.
            return false;
        }
        // A whole is one version, made when its first piece comes and completed by its last.
        if (trailer.hasPiece && trailer.piece.index > 1) {
            // This relies on the pieces of a whole standing together, since the version pushed
            // last is the one completed. Pieces in entries 4, 5 and 6 make one version with entry
            // 4 and the length and times of entry 6.
            if (!versions.empty() && trailer.piece.last) {
                versions.back().length = trailer.piece.wholeLength;
                versions.back().exactTime = trailer.hasTime;
                versions.back().nanoseconds = trailer.timeNanoseconds;
                versions.back().dosTime = start.header.dosTime;
                versions.back().dosDate = start.header.dosDate;
            }
            continue;
        }
        StoredVersion version;
        version.path = storedVersionPath(start.name, trailer);
        version.length = trailer.hasPiece ? trailer.piece.wholeLength : start.header.fileLength;
        version.exactTime = trailer.hasTime;
        version.nanoseconds = trailer.timeNanoseconds;
        version.dosTime = start.header.dosTime;
        version.dosDate = start.header.dosDate;
        version.entry = number;
        version.kind = trailer.hasHardLink     ? EntryKind::hardLink
                       : trailer.symbolicLink ? EntryKind::symbolicLink
                       : trailer.folderEntry  ? EntryKind::folder
                                              : EntryKind::file;
        versions.push_back(version);
    }
    return true;
}

std::map<std::string, uint32_t> newestVersions(const std::vector<StoredVersion>& versions) {
    std::map<std::string, uint32_t> newest;
    // Later versions overwrite earlier ones: a path stored in entries 2 and 7 ends up with 7.
    for (const StoredVersion& version : versions)
        newest[version.path] = version.entry;
    return newest;
}
