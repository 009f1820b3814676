// The restore target: safe folders below it, chosen entries, folder stamps at the end.
#include "app/files/restore_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/files/safe_path.h"
#include "app/run/run_report.h"
#include "base/fatal_error.h"

RestoreTarget::RestoreTarget(const std::string& directory, const std::vector<std::string>& chosen)
    : chosen_(chosen) {
    const std::string path = directory.empty() ? "." : directory;
    if (!directory.empty()) {
        prefix_ = directory.back() == '/' ? directory : directory + "/";
        if (!makeFolders(directory))
            fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(directory).c_str());
    }
    // The target is the folder the user named, links and all; everything
    // below it is reached from this descriptor.
    target_ = openFolder(path);
    if (!target_.isOpen())
        fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(path).c_str());
}

RestorePlace RestoreTarget::place(const std::string& archiveName, const std::string& name, bool hasFolder,
                                 const std::string& folder, const std::vector<FolderStamp>& stamps) {
    if (hasFolder && !isSafeFolderPath(folder))
        fatalError<ErrorText::unsafeFolder>(printableName(folder).c_str());
    const std::string stored = folder.empty() ? name : folder + "/" + name;
    std::lock_guard<std::mutex> lock(mutex_);
    keepStamps(folder, stamps);
    RestorePlace place;
    if (!chosen_.chooses(stored))
        return place;
    place.name = name;
    place.shownPath = prefix_ + stored;
    if (folder.empty()) {
        place.folder = target_.duplicate();
        if (!place.folder.isOpen())
            fatalSystemError<ErrorText::cantOpenFile>(errno, printableName(place.shownPath).c_str());
        return place;
    }
    FolderProblem problem;
    // Folders with a stored stamp stay private (0700) until finish() gives them their mode.
    place.folder = FolderHandle(openFolderBelow(target_.descriptor(), folder, true, stamps.size(), &created_, problem));
    if (!place.folder.isOpen())
        fatalError<ErrorText::folderProblem>(printableName(archiveName).c_str(), printableName(prefix_).c_str(),
                                             printableName(problem.component).c_str(), problem.reason.c_str());
    return place;
}

void RestoreTarget::keepStamps(const std::string& folder, const std::vector<FolderStamp>& stamps) {
    // Stamps are kept from every entry, chosen or not: a folder made for one
    // entry may be described by another.
    for (size_t index = 0, from = 0; index < stamps.size() && !folder.empty(); ++index) {
        const size_t slash = folder.find('/', from);
        stamps_[folder.substr(0, slash)] = stamps[index];
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
}

bool RestoreTarget::placeFolder(const std::string& archiveName, const std::string& name, bool hasFolder,
                                const std::string& folder, const std::vector<FolderStamp>& stamps,
                                const FolderStamp* own) {
    if (hasFolder && !isSafeFolderPath(folder))
        fatalError<ErrorText::unsafeFolder>(printableName(folder).c_str());
    const std::string stored = folder.empty() ? name : folder + "/" + name;
    std::lock_guard<std::mutex> lock(mutex_);
    keepStamps(folder, stamps);
    if (own != nullptr)
        stamps_[stored] = *own;
    if (!chosen_.chooses(stored))
        return false;
    FolderProblem problem;
    // Folders with a stored stamp stay private (0700) until finish() gives them their mode.
    const size_t stamped = folder.empty() ? (own != nullptr ? 1 : 0) : stamps.size() + (own != nullptr ? 1 : 0);
    const int opened = openFolderBelow(target_.descriptor(), stored, true, stamped, &created_, problem);
    if (opened < 0)
        fatalError<ErrorText::folderProblem>(printableName(archiveName).c_str(), printableName(prefix_).c_str(),
                                             printableName(problem.component).c_str(), problem.reason.c_str());
    close(opened);
    return true;
}

void RestoreTarget::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = created_.size(); i-- > 0;) {
        const auto found = stamps_.find(created_[i]);
        if (found == stamps_.end())
            continue;  // made with the usual mode of new folders; its time is the restore's
        FolderProblem problem;
        const int opened = openFolderBelow(target_.descriptor(), created_[i], false, 0, nullptr, problem);
        if (opened < 0)
            continue;
        const FolderStamp* stamp = &found->second;
        {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            int64_t seconds = stamp->nanoseconds / 1000000000;
            int64_t nanos = stamp->nanoseconds % 1000000000;
            if (nanos < 0) {
                nanos += 1000000000;
                --seconds;
            }
            times[1].tv_sec = static_cast<time_t>(seconds);
            times[1].tv_nsec = static_cast<long>(nanos);
            futimens(opened, times);
            // As for files, the set-user-ID and set-group-ID bits come back only for the superuser.
            const uint32_t allowed = geteuid() == 0 ? 07777 : 01777;
            fchmod(opened, static_cast<mode_t>(stamp->mode & allowed));
        }
        close(opened);
    }
    created_.clear();
}
