// Restoring an entry's file: decoded and checked first, then placed, asked about and written atomically.
#include "app/archive/entry_restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/archive/dos_time.h"
#include "app/coding/engine_shelf.h"
#include "app/archive/entry_damage.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/link_entries.h"
#include "app/archive/link_restore.h"
#include "app/run/overwrite_answer.h"
#include "app/archive/piece_coding.h"
#include "app/files/safe_path.h"
#include "app/run/run_report.h"
#include "app/run/run_state.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "tricks/coding_context.h"

namespace {

// The last steps of a restored file: its times and mode set through its
// descriptor (the DOS fields first, then the trailer's exact time and Unix
// mode, which refine them), closed, and renamed into place.
void finishRestore(RestoreFile& output, const EntryHeader& header, const EntryTrailer& trailer) {
    setLastWriteTime(output.descriptor(), fromDosDateTime({header.dosTime, header.dosDate}));
    applyAttributes(output.descriptor(), header.attributes);
    if (trailer.hasTime)
        setLastWriteTimeNanoseconds(output.descriptor(), trailer.timeNanoseconds);
    if (trailer.hasMode)
        applyUnixMode(output.descriptor(), trailer.mode, header.attributes);
    output.close();
    moveRestoredFileIntoPlace(output);
}

// One piece of a whole: the first opens the whole's temporary file under the
// whole's name (asking about an existing file as for any entry), each adds its
// data, and the last, once the whole's length and CRC-32 agree, puts the
// whole into place with the stamps of the last piece. A piece out of order is
// damage that names it.
RestoredEntry restorePiece(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& start,
                           const std::string& archiveName) {
    const EntryTrailer& trailer = start.trailer;
    const StreamBuffer& restored = *start.data;
    PieceRestore& state = *hooks.pieces;
    const std::string problem = state.join.accept(trailer, start.name);
    if (!problem.empty())
        fatalError<ErrorText::damagedPieces>(archiveName.c_str(), problem.c_str());
    RestoredEntry result;
    if (trailer.piece.index == 1) {
        state.output.reset();
        state.declined = false;
        state.notChosen = false;
        const std::string whole = state.join.wholeName();
        RestorePlace place;
        if (hooks.place) {
            place = hooks.place(whole, trailer.hasFolder, trailer.folder, trailer.folderStamps);
        } else {
            place.folder = openFolder(".");
            if (!place.folder.isOpen())
                fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(whole).c_str());
            place.name = whole;
            place.shownPath = whole;
        }
        if (!place.folder.isOpen()) {
            state.notChosen = true;
        } else {
            if (hooks.claim)
                hooks.claim(place.shownPath);
            struct stat existing;
            if (fstatat(place.folder.descriptor(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(existing.st_mode))
                    fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(place.shownPath).c_str());
                if (!(hooks.askOverwrite ? hooks.askOverwrite(place.shownPath) : hooks.run->overwrite.ask(place.shownPath)))
                    state.declined = true;
            }
            if (!state.declined)
                state.output.reset(new RestoreFile(place));
        }
    }
    if (state.output)
        state.output->write(restored.begin(), static_cast<size_t>(restored.capacity));
    state.join.add(restored.begin(), static_cast<size_t>(restored.capacity));
    result.declined = state.declined;
    result.notChosen = state.notChosen;
    if (!state.join.wholeDone()) {
        if (context.line != nullptr)
            context.line->print(" piece %u of %s\n", trailer.piece.index, printableName(state.join.wholeName()).c_str());
        return result;
    }
    const uint64_t wholeLength = state.join.wholeLength();
    const std::string wrong = state.join.finishWhole();
    if (!wrong.empty()) {
        state.output.reset();
        fatalError<ErrorText::damagedPieces>(archiveName.c_str(), wrong.c_str());
    }
    if (state.output) {
        finishRestore(*state.output, start.header, trailer);
        state.output.reset();
        result.written = true;
        result.length = wholeLength;
    }
    if (context.line != nullptr)
        context.line->print(" last piece: %s %s\n", printableName(state.join.wholeName()).c_str(),
                            result.written ? groupedCount(wholeLength).c_str()
                                           : (state.notChosen ? "not chosen" : "not overwritten"));
    return result;
}

}  // namespace

RestoredEntry decodeEntry(CodingContext& context, FILE* archive, const std::string& archiveName,
                          const RestoreHooks& hooks) {
    EngineInUse engine(context, EngineInUse::engine);
    const long entryStart = std::ftell(archive) - 4;  // the magic was read already
    // Where the file goes is known only once the trick chain has read its
    // bytes from the header stream (the folder comes after them), so the
    // entry is decoded before the output is looked at. A damaged entry is
    // refused before an existing file is asked about or replaced; data that
    // fail their checksum never reach the file's name.
    const DecodedEntry entry =
        readEntry(context, archive, archiveName, hooks.entryNumber, true,
                  [&](const EntryHeader&, const std::string& name) {
                      if (context.line != nullptr) {
                          context.line->write("\b");
                          context.line->print("%s: |", printableName(name).c_str());
                      }
                  });
    const EntryHeader& header = entry.header;
    const std::string& name = entry.name;
    const std::string shownName = printableName(name);
    const EntryTrailer& trailer = entry.trailer;
    const StreamBuffer* restored = entry.data.get();
    RestoredEntry result;
    result.length = static_cast<uint64_t>(restored->capacity);
    // A folder that would lead out of the target (absolute, "..") is damage: nothing of the entry is written.
    if (trailer.hasFolder && !isSafeFolderPath(trailer.folder))
        entryDamage<ErrorText::unsafeFolder>(archiveName, hooks.entryNumber, trailer.folder + "/" + name,
                                             printableName(trailer.folder).c_str());
    if (hooks.pieces != nullptr && (trailer.hasPiece || hooks.pieces->join.inWhole()))
        return restorePiece(context, hooks, entry, archiveName);
    if (isOtherEntry(trailer))
        return restoreOtherEntry(context, hooks, entry, archiveName, archive);
    RestorePlace place;
    if (hooks.place) {
        place = hooks.place(name, trailer.hasFolder, trailer.folder, trailer.folderStamps);
    } else {
        place.folder = openFolder(".");
        if (!place.folder.isOpen())
            fatalSystemError<ErrorText::cantOpenFile>(errno, shownName.c_str());
        place.name = name;
        place.shownPath = name;
    }
    if (!place.folder.isOpen()) {
        result.notChosen = true;
        if (context.line != nullptr)
            context.line->write(" not chosen\n");
        return result;
    }
    // From here on the folder is used through its descriptor only: its path
    // may have been swapped for a link since it was checked.
    const int folder = place.folder.descriptor();
    const std::string& path = place.shownPath;
    // An entry named like the archive it is read from would replace the
    // archive while it is being read (and -d would then delete the restored
    // file): it is skipped, and the archive is kept.
    if (isSameFileAt(folder, place.name, fileno(archive))) {
        hooks.run->skips.skipped(path, "not restored: it is the archive being read");
        result.declined = true;
        if (context.line != nullptr)
            context.line->write(" not restored\n");
        return result;
    }
    if (hooks.claim)
        hooks.claim(path);
    struct stat existing;
    if (fstatat(folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // A directory cannot be replaced by a file: nothing of this entry could be restored.
        if (S_ISDIR(existing.st_mode))
            fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(path).c_str());
        if (!(hooks.askOverwrite ? hooks.askOverwrite(path) : hooks.run->overwrite.ask(path))) {
            result.declined = true;
            if (context.line != nullptr)
                context.line->write(hooks.run->overwrite.standing() == OverwriteAnswer::No ? " not overwritten (-n)\n"
                                                                              : " not overwritten\n");
            return result;
        }
    }
    // The output exists only as a temporary until it is complete; an existing
    // file of the name stays as it was until the rename replaces it. Its times
    // and mode are set through its descriptor, before it is closed.
    RestoreFile output(place);
    output.write(restored->begin(), static_cast<size_t>(restored->capacity));
    finishRestore(output, header, trailer);
    result.written = true;
    if (hooks.links != nullptr)
        hooks.links->noteFile(trailer, name, place);
    if (context.line != nullptr) {
        const long entryEnd = std::ftell(archive);
        if (entryStart >= 0 && entryEnd > entryStart)
            context.line->print(" %s ->", groupedCount(static_cast<uint64_t>(entryEnd - entryStart)).c_str());
        context.line->print(" %s\n", groupedCount(result.length).c_str());
    }
    return result;
}
