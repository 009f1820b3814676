// Link and folder entries: their data and records, hard links within an archive, and their names in l and t.
#include "app/archive/link_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/archive/archive_entry.h"
#include "app/files/safe_path.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"

// Stores links and folders as ordinary entries, and checks and describes them once decoded. When
// writing, HardLinkNames::assign turns a further name of a file into a hard link, and
// encodeOtherEntry puts the kind and target into trailer and data. After decoding,
// otherEntryProblem judges whether these fit together, and otherSourceChange looks at the disk
// again before a name is deleted. Hard links depend on storedPathOf giving the same text on
// writing and on restoring, because that text is the key by which the earlier entry is found.
std::string storedPathOf(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

void encodeOtherEntry(CodingContext& context, const FileListEntry& file, const EntrySettings& settings,
                      std::vector<uint8_t>& entry) {
    EntryTrailer stamp;
    std::unique_ptr<StreamBuffer> data(new StreamBuffer(0, 128, nullptr));
    if (file.kind == EntryKind::hardLink) {
        // The file's own mode and time, as its earlier entry has them.
        struct stat info;
        // assign leaves ownStamp alone, so a hard link's mode and time are read from the disk now;
        // the name must still exist.
        if (stat(file.path.c_str(), &info) != 0)
            fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(file.path).c_str());
        stamp.hasMode = stamp.hasTime = true;
        stamp.mode = static_cast<uint16_t>(info.st_mode & 07777);
        // The seconds are widened before the multiplication, which keeps it in 64 bits: 12 s and 5
        // ns become 12000000005.
        stamp.timeNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.hasHardLink = true;
        stamp.hardLinkPath = file.linkTarget;
        data->reset(0);
    } else {
        // A link's mode means nothing: a decoder that restores its text as a
        // file gives that file the usual mode of new files.
        stamp.hasMode = file.kind == EntryKind::folder;
        stamp.mode = static_cast<uint16_t>(file.ownStamp.mode & 07777);
        stamp.hasTime = true;
        stamp.timeNanoseconds = file.ownStamp.nanoseconds;
        stamp.symbolicLink = file.kind == EntryKind::symbolicLink;
        stamp.folderEntry = file.kind == EntryKind::folder;
        // The conditional yields a temporary string, which the const reference keeps alive to the
        // end of the block. For a folder it is empty, so the entry gets no data.
        const std::string& text = stamp.symbolicLink ? file.linkTarget : std::string();
        data->reset(static_cast<int32_t>(text.size()));
        for (size_t i = 0; i < text.size(); ++i)
            data->begin()[i] = static_cast<uint8_t>(text[i]);
    }
    // A copy, so that switching the tricks off here leaves the caller's settings as they are for
    // the files that follow.
    EntrySettings plain = settings;
    plain.trickText = nullptr;
    plain.autoTrick = false;
    encodeEntryData(context, file, std::move(data), stamp, plain, entry);
}

std::string otherSourceChange(const FileListEntry& file) {
    if (file.kind == EntryKind::folder)
        return "folders are kept";
    struct stat info;
    // lstat examines the name itself; stat would follow a symbolic link and describe its target.
    if (lstat(file.path.c_str(), &info) != 0)
        return "its name no longer names it";
    if (file.kind == EntryKind::symbolicLink) {
        if (!S_ISLNK(info.st_mode))
            return "it is no longer a symbolic link";
        // readlink cuts a long text without an error. With two spare bytes a 5-byte target that
        // has since grown fills 6 or 7, and the length test below notices it.
        std::string text(static_cast<size_t>(info.st_size) + 2, '\0');
        const ssize_t read = readlink(file.path.c_str(), &text[0], text.size());
        // readlink writes no terminating NUL, so only the bytes it counted are compared.
        if (read < 0 || static_cast<size_t>(read) != file.linkTarget.size() ||
            text.compare(0, static_cast<size_t>(read), file.linkTarget) != 0)
            return "it changed since it was read";
        return "";
    }
    // Device and inode together name the file, so a new file put under the old name is noticed.
    // The contents are not compared here.
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_dev) != file.identity.device ||
        static_cast<uint64_t>(info.st_ino) != file.identity.inode)
        return "its name now names another file";
    return "";
}

// Files must come in the order in which they are stored, since the first path seen becomes the
// target of later links. If "a" and "d/b" are one file, the first call records "a" and returns
// false, and the second makes "d/b" a hard link to "a".
bool HardLinkNames::assign(FileListEntry& file, bool known, const FileIdentity& identity) {
    if (!known || file.kind != EntryKind::file)
        return false;
    const std::string path = storedPathOf(file.folder, file.name);
    auto found = first_.find(identity);
    if (found == first_.end()) {
        first_[identity] = path;
        return false;
    }
    // A record's length byte ends at 255. The long path stays in the map, so further names of that
    // file remain full copies too. An entry with the very same path must not become a link to
    // itself.
    if (found->second.size() > 255 || found->second == path)
        return false;
    file.kind = EntryKind::hardLink;
    file.linkTarget = found->second;
    file.identity = identity;
    file.size = 0;  // the entry holds no data
    return true;
}

bool isOtherEntry(const EntryTrailer& trailer) {
    return trailer.hasHardLink || trailer.symbolicLink || trailer.folderEntry;
}

namespace {

// A hard link names the stored path of an earlier entry: a safe folder and a name.
bool isSafeStoredPath(const std::string& path) {
    // "d/e/f" is split into the folder "d/e" and the name "f", each with its own test; "d/" leaves
    // an empty name and is refused.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return false;
    return slash == std::string::npos || isSafeFolderPath(path.substr(0, slash));
}

}  // namespace

std::string otherEntryProblem(const EntryHeader& header, const EntryTrailer& trailer, const StreamBuffer& data) {
    (void)header;
    // Restoring a hard link or folder does not look at the data, so bytes found here would be lost
    // without a word.
    if ((trailer.hasHardLink || trailer.folderEntry) && data.capacity != 0)
        return trailer.hasHardLink ? "a hard link entry with data" : "a folder entry with data";
    if (trailer.symbolicLink) {
        if (data.capacity == 0)
            return "a symbolic link without a target";
        // The system takes a link's text as a C string and would cut it at the first zero byte.
        for (int32_t i = 0; i < data.capacity; ++i)
            if (data.begin()[i] == 0)
                return "a NUL byte in a symbolic link's target";
    }
    if (trailer.hasHardLink && !isSafeStoredPath(trailer.hardLinkPath))
        return "a hard link to the unsafe path \"" + printableName(trailer.hardLinkPath) + "\"";
    return "";
}

// At most one of the three flags is set in a trailer from readTrailer, so the order of the tests
// does not matter.
std::string otherEntrySuffix(const EntryTrailer& trailer, const StreamBuffer& data) {
    if (trailer.folderEntry)
        return "/";
    // The text has no terminator in the buffer; its length is the capacity.
    if (trailer.symbolicLink)
        return " -> " + printableName(std::string(reinterpret_cast<const char*>(data.begin()),
                                                  static_cast<size_t>(data.capacity)));
    if (trailer.hasHardLink)
        return " (hard link to " + printableName(trailer.hardLinkPath) + ")";
    return "";
}

std::string otherEntryNote(const EntryTrailer& trailer, const StreamBuffer& data) {
    if (trailer.folderEntry)
        return " (folder)";
    if (trailer.symbolicLink)
        return " (symbolic link to " +
               printableName(std::string(reinterpret_cast<const char*>(data.begin()), static_cast<size_t>(data.capacity))) +
               ")";
    if (trailer.hasHardLink)
        return " (hard link to " + printableName(trailer.hardLinkPath) + ")";
    return "";
}
