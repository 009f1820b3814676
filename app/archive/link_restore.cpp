// Restoring symbolic links, hard links and folders, through open folders only.
#include "app/archive/link_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/archive/entry_damage.h"
#include "app/archive/entry_decoder.h"
#include "app/archive/link_entries.h"
#include "app/files/link_files.h"
#include "app/files/platform_files.h"
#include "app/run/overwrite_answer.h"
#include "app/run/run_report.h"
#include "app/run/run_state.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "tricks/coding_context.h"

// Turns a decoded link or folder entry into a name on disk. restoreOtherEntry refuses unsound
// entries and picks one of three functions by the trailer's flags. Both kinds of link find their
// open folder with placeOf, pass mayMakeLinkAt and are made relative to that folder's descriptor.
// noteFile records files under their stored path together with their identity, and restoreHardLink
// looks for targets only there, so a file must be noted before a link to it is restored. Refusals
// and skips come back as flags in RestoredEntry, while damage ends in an error.
void LinkRestore::noteFile(const EntryTrailer& trailer, const std::string& name, const RestorePlace& place) {
    Restored restored;
    // Without an open folder or a regular file there is no identity to record, and a later hard
    // link to this path is then reported as not restored.
    if (!place.folder.isOpen() || !identifyRegularFileAt(place.folder.descriptor(), place.name, restored.identity))
        return;
    restored.hasFolder = trailer.hasFolder;
    restored.folder = trailer.folder;
    restored.name = name;
    // A later file with the same stored path replaces the earlier record, so links refer to the
    // latest one.
    files[storedPathOf(trailer.hasFolder ? trailer.folder : std::string(), name)] = restored;
}

namespace {

// With a `place` hook the hook decides, and a folder that is not open in its answer means the
// entry was not chosen. Without one the stored folder and stamps are ignored: "f" from folder "d"
// goes into the current folder as "f".
RestorePlace placeOf(const RestoreHooks& hooks, const std::string& name, bool hasFolder, const std::string& folder,
                     const std::vector<FolderStamp>& stamps) {
    RestorePlace place;
    if (hooks.place)
        return hooks.place(name, hasFolder, folder, stamps);
    place.folder = openFolder(".");
    if (!place.folder.isOpen())
        fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(name).c_str());
    place.name = name;
    place.shownPath = name;
    return place;
}

void finishLine(CodingContext& context, const std::string& text) {
    // The line is optional; without one the entry is restored silently.
    if (context.line != nullptr)
        context.line->write(text + "\n");
}

// The name in the way of a link: a folder is fatal (nothing could be made),
// anything else is asked about. False when the user keeps it.
bool mayReplace(CodingContext& context, const RestoreHooks& hooks, const RestorePlace& place,
                RestoredEntry& result) {
    struct stat existing;
    // Links are not followed, so a symbolic link to a folder counts as a link and is asked about
    // instead of ending the run as a real folder does.
    if (fstatat(place.folder.descriptor(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISDIR(existing.st_mode))
        fatalError<ErrorText::cantOpenDirectoryInTheWay>(printableName(place.shownPath).c_str());
    // The hook, when set, takes the place of the run's own question. `hooks.run` is still needed
    // then, because the refusal below reads the standing answer from it.
    if (hooks.askOverwrite ? hooks.askOverwrite(place.shownPath) : hooks.run->overwrite.ask(place.shownPath))
        return true;
    result.declined = true;
    finishLine(context, hooks.run->overwrite.standing() == OverwriteAnswer::No ? " not overwritten (-n)" : " not overwritten");
    return false;
}

// Not restored, reported as a skip: the archive holds something this run did not write.
RestoredEntry passedOver(CodingContext& context, const RestoreHooks& hooks, const std::string& path,
                         const std::string& why) {
    // The full reason goes into the run's skips, while the entry line gets only the short text.
    // The result carries the same `declined` flag as a user's refusal.
    hooks.run->skips.skipped(path, why);
    finishLine(context, " not restored");
    RestoredEntry result;
    result.declined = true;
    return result;
}

// Whether a link may be made at `place`: never over the archive being read
// (a reported skip), and over another name only as the overwrite question
// allows. The name is claimed for this run first. `result` says why not.
bool mayMakeLinkAt(CodingContext& context, const RestoreHooks& hooks, const RestorePlace& place, FILE* archive,
                   RestoredEntry& result) {
    // Tested before the claim and the question, so the user is not asked about a replacement that
    // would not be made anyway.
    if (isSameFileAt(place.folder.descriptor(), place.name, fileno(archive))) {
        result = passedOver(context, hooks, place.shownPath, "not restored: it is the archive being read");
        return false;
    }
    if (hooks.claim)
        hooks.claim(place.shownPath);
    return mayReplace(context, hooks, place, result);
}

// Passed over because the names after "--" did not choose it.
RestoredEntry notChosen(CodingContext& context) {
    finishLine(context, " not chosen");
    RestoredEntry result;
    result.notChosen = true;
    return result;
}

RestoredEntry restoreFolder(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& entry) {
    const EntryTrailer& trailer = entry.trailer;
    RestoredEntry result;
    FolderStamp own;
    own.mode = trailer.mode;
    own.nanoseconds = trailer.timeNanoseconds;
    // The stamp is passed on only when mode and time are both known. An absent record leaves a
    // zero, which would otherwise be applied as mode 0 or as a time in 1970.
    const bool stamped = trailer.hasMode && trailer.hasTime;
    if (hooks.placeFolder) {
        // False from the hook means that the folder was not chosen, not that making it failed.
        if (!hooks.placeFolder(entry.name, trailer.hasFolder, trailer.folder, trailer.folderStamps,
                               stamped ? &own : nullptr))
            return notChosen(context);
    } else {
        // No restore target: the folder in the current one, without its stamp.
        const FolderHandle here = openFolder(".");
        // A name that already exists is accepted here, because the folder may have been made
        // before; what it really is gets tested next. The mode 0777 is reduced by the process's
        // umask.
        if (!here.isOpen() || (mkdirat(here.descriptor(), entry.name.c_str(), 0777) != 0 && errno != EEXIST))
            fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(entry.name).c_str());
        struct stat made;
        // EEXIST is also the answer for a file or a symbolic link of that name. Without following
        // links, only a real folder passes.
        if (fstatat(here.descriptor(), entry.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(made.st_mode))
            fatalError<ErrorText::cantOpenFile>(printableName(entry.name).c_str());
    }
    result.written = true;
    finishLine(context, " folder");
    return result;
}

RestoredEntry restoreSymbolicLink(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& entry,
                                  FILE* archive) {
    const EntryTrailer& trailer = entry.trailer;
    const std::string target(reinterpret_cast<const char*>(entry.data->begin()),
                             static_cast<size_t>(entry.data->capacity));
    RestoredEntry result;
    // The place is found before the target is judged, since the skip report needs its shown path
    // and an entry not chosen should report nothing about its target.
    const RestorePlace place = placeOf(hooks, entry.name, trailer.hasFolder, trailer.folder, trailer.folderStamps);
    if (!place.folder.isOpen())
        return notChosen(context);
    if (!hooks.outsideLinks) {
        // The stored folder goes along because a relative target counts from the folder that holds
        // the link: in "a", the text "../b" means "b" beside "a". This comes before the overwrite
        // question, so a refused link leaves an existing name alone.
        const std::string problem = linkTargetProblem(trailer.hasFolder ? trailer.folder : std::string(), target);
        if (!problem.empty())
            return passedOver(context, hooks, place.shownPath,
                              "symbolic link to " + printableName(target) + " not restored: " + problem +
                                  " (-k restores it)");
    }
    // On false, `result` already says why and the entry line is finished.
    if (!mayMakeLinkAt(context, hooks, place, archive, result))
        return result;
    // The time means something only when `hasTime` is set, so both are passed.
    makeSymbolicLinkAt(place.folder.descriptor(), place.name, target, trailer.hasTime, trailer.timeNanoseconds,
                       place.shownPath);
    result.written = true;
    finishLine(context, " -> " + printableName(target));
    return result;
}

RestoredEntry restoreHardLink(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& entry,
                              FILE* archive) {
    const EntryTrailer& trailer = entry.trailer;
    RestoredEntry result;
    const RestorePlace place = placeOf(hooks, entry.name, trailer.hasFolder, trailer.folder, trailer.folderStamps);
    if (!place.folder.isOpen())
        return notChosen(context);
    const std::string shownTarget = printableName(trailer.hardLinkPath);
    const std::string notWritten = "not restored: a hard link to " + shownTarget + ", which this run did not restore";
    // Without the record of this run's files no target can be vouched for, so the link is skipped
    // as if its target were missing from the record.
    if (hooks.links == nullptr)
        return passedOver(context, hooks, place.shownPath, notWritten);
    // The keys are stored paths: a file "f" noted from folder "d" is found by a link record
    // holding "d/f". A file that merely exists on disk under that path is not used.
    const auto found = hooks.links->files.find(trailer.hardLinkPath);
    if (found == hooks.links->files.end())
        return passedOver(context, hooks, place.shownPath, notWritten);
    // A copy, so that later changes to the map do not affect the values used below.
    const LinkRestore::Restored earlier = found->second;
    // The earlier file's place is worked out again from its stored folder and name, as for an
    // entry, but with no folder stamps.
    const RestorePlace from = placeOf(hooks, earlier.name, earlier.hasFolder, earlier.folder, {});
    if (!from.folder.isOpen())
        return passedOver(context, hooks, place.shownPath, notWritten);
    if (!mayMakeLinkAt(context, hooks, place, archive, result))
        return result;
    // The identity noted earlier goes along with the name, because the name alone could by now
    // stand for another file.
    const std::string problem =
        makeHardLinkAt(from.folder.descriptor(), from.name, earlier.identity, place.folder.descriptor(), place.name);
    // A link that cannot be made is a reported skip, so the entries after it can still be
    // restored.
    if (!problem.empty())
        return passedOver(context, hooks, place.shownPath, "not restored as a hard link to " + shownTarget + ": " + problem);
    // The new name is noted as well, under its own stored path, so a later hard link may name this
    // entry as its target.
    hooks.links->noteFile(trailer, entry.name, place);
    result.written = true;
    finishLine(context, " hard link to " + shownTarget);
    return result;
}

}  // namespace

RestoredEntry restoreOtherEntry(CodingContext& context, const RestoreHooks& hooks, const DecodedEntry& entry,
                                const std::string& archiveName, FILE* archive) {
    // Checked before anything on disk is touched. The functions below rely on it: a symbolic link
    // has a non-empty text without zero bytes, and a hard link's path has passed the path test.
    const std::string problem = otherEntryProblem(entry.header, entry.trailer, *entry.data);
    if (!problem.empty())
        entryDamage<ErrorText::damagedEntryDetail>(
            archiveName, hooks.entryNumber,
            entry.trailer.hasFolder ? entry.trailer.folder + "/" + entry.name : entry.name,
            printableName(archiveName).c_str(), problem.c_str());
    if (entry.trailer.folderEntry)
        return restoreFolder(context, hooks, entry);
    if (entry.trailer.symbolicLink)
        return restoreSymbolicLink(context, hooks, entry, archive);
    // A hard link is simply the case left over, so callers must pass only entries for which
    // isOtherEntry is true. An ordinary file would land here with an empty target path.
    return restoreHardLink(context, hooks, entry, archive);
}
