// findFirstEntry: the directory search of listings, SIZE and MDTM, with the user's rights
// applied and the top level of a whole-machine root made up from the drive map.
#include "daemon/users/find_entry.h"

#include <cerrno>

#include "daemon/users/letter_case.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "platform/confined.h"
#include "platform/drives.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

platform::FindRecord madeUpDirectory(std::string name) {
    platform::FindRecord record;
    record.name = std::move(name);
    record.attributes = platform::kAttrDirectory;
    return record;  // 1 January 1980, 00:00, size 0
}

// The virtual root of a whole-machine user: "/" itself, or the drives whose letter the name
// behind the "/" matches, in drive order.
int findDrives(const std::string& realPath, std::vector<platform::FindRecord>& records, std::size_t count) {
    if (realPath == "/") {
        if (count > 0) records.push_back(madeUpDirectory("/"));
        return 0;
    }
    const std::string pattern = toLowerCase(realPath.substr(1));
    for (const auto& drive : platform::driveMap().drives) {
        if (records.size() >= count) break;
        const std::string letter(1, drive.letter);
        if (platform::matchWildcard(pattern, letter)) records.push_back(madeUpDirectory(letter));
    }
    return records.empty() ? platform::kErrorNoMoreFiles : 0;
}

// What a link shows must be open to the user where it leads: a file there readable, a
// directory enterable.
bool mayShowPlace(std::int32_t userIndex, const std::string& place, bool directory) {
    return placeHoldsRight(userIndex, place, directory ? Right::enter : Right::read);
}

// SECURITY: a link among the matches shows its target's facts only when the target lies
// beneath the root and is open to the user there; any other link is left out, as an
// unreadable file is (test_confined_listing.py::test_links_out_of_the_root_show_nothing_of_their_targets).
void dropHiddenLinks(std::int32_t userIndex, char drive, std::vector<platform::FindRecord>& records) {
    std::erase_if(records, [&](const platform::FindRecord& record) {
        if (!record.symbolicLink) return false;
        if (record.linkTarget.empty()) return true;
        const auto place = hostToRealPath(record.linkTarget, drive);
        return !place || !mayShowPlace(userIndex, *place, (record.attributes & platform::kAttrDirectory) != 0);
    });
}

// The next batch with something left to show, or the end.
int nextShownBatch(std::int32_t userIndex, char drive, int rc, platform::FindHandle& handle,
                   std::vector<platform::FindRecord>& records, std::size_t bufferSize, std::size_t count) {
    for (;;) {
        if (rc != 0) return rc;
        dropHiddenLinks(userIndex, drive, records);
        if (!records.empty()) return 0;
        rc = platform::findNext(handle, records, bufferSize, count);
    }
}

int openError(int error) {
    switch (error) {
        case ENOENT: return platform::kErrorNoMoreFiles;
        case ENOTDIR: return platform::kErrorPathNotFound;
        default: return platform::kErrorAccessDenied;
    }
}

// The one entry a name without wildcards names, what a link leads to beneath the root.
int findOneName(std::int32_t userIndex, const platform::BeneathPath& beneath, const std::string& realPath,
                const std::string& name, std::vector<platform::FindRecord>& records, std::size_t count) {
    if (platform::isUploadTemporary(name)) return platform::kErrorNoMoreFiles;
    std::string host;
    const platform::UniqueFd fd(platform::openBeneath(beneath, platform::OpenKind::status, host));
    if (!fd.valid()) return openError(errno);
    platform::FindRecord record;
    if (platform::describeOpened(fd.get(), name, record) != 0) return platform::kErrorNoMoreFiles;
    // SECURITY: when the name is a link, what it shows (size, time, a directory's names)
    // belongs to its target, which must be open to the user where it lies
    // (test_confined_listing.py::test_links_out_of_the_root_show_nothing_of_their_targets).
    const auto place = hostToRealPath(host, realPath[1]);
    if (!place || !mayShowPlace(userIndex, *place, (record.attributes & platform::kAttrDirectory) != 0))
        return platform::kErrorAccessDenied;
    if (count > 0) records.push_back(std::move(record));
    return 0;
}

}  // namespace

int findFirstEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                   platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                   std::size_t bufferSize, std::size_t count, platform::FindDetail detail, std::string* dirPlace) {
    records.clear();
    handle.reset();
    const std::size_t slash = realPath.rfind('/');
    if (slash == std::string::npos) return platform::kErrorPathNotFound;
    // SECURITY: nothing of a directory is revealed unless the user may look into it, not even
    // a link there to a file the user may read. Guarded by test_confined_listing.py::
    // test_a_denied_directory_shows_nothing_of_its_names_even_a_link_to_a_readable_file.
    if (!canEnterDirectory(userIndex, realPath.substr(0, slash + 1))) return platform::kErrorAccessDenied;
    if (slash == 0) return findDrives(realPath, records, count);

    const std::string name = realPath.substr(slash + 1);
    if (!platform::hasWildcard(name)) {
        const auto beneath = beneathRoot(rootDir, realPath);
        if (!beneath) return platform::kErrorAccessDenied;
        return findOneName(userIndex, *beneath, realPath, name, records, count);
    }
    // SECURITY: the search runs in the directory found beneath the root, and only where the
    // user may look into it as it really lies. With the two checks of the same place in
    // walk_directory.cpp's listLevel it closes a swap's window; the race test's "denied" cases
    // fail when the three are removed together (test_confined_race.py::test_a_swapped_link_never_leads_out_of_the_root).
    const auto beneath = beneathRoot(rootDir, realPath.substr(0, slash));
    if (!beneath) return platform::kErrorAccessDenied;
    std::string dirHost;
    const int rc = platform::findBeneath(*beneath, name, dirHost, handle, records, bufferSize, count, detail);
    if (rc == platform::kErrorPathNotFound || rc == platform::kErrorAccessDenied) return rc;
    const auto place = hostToRealPath(dirHost, realPath[1]);
    if (!place || !placeHoldsRight(userIndex, *place + "/", Right::enter)) {
        handle.reset();
        records.clear();
        return platform::kErrorAccessDenied;
    }
    if (dirPlace) *dirPlace = *place;
    return nextShownBatch(userIndex, realPath[1], rc, handle, records, bufferSize, count);
}

std::optional<platform::DirectoryIdentity> directoryIdentityBeneath(const std::string& rootDir,
                                                                    const std::string& realPath) {
    const auto beneath = beneathRoot(rootDir, realPath);
    std::string host;
    const platform::UniqueFd fd(beneath ? platform::openBeneath(*beneath, platform::OpenKind::status, host) : -1);
    return fd.valid() ? platform::openedDirectoryIdentity(fd.get()) : std::nullopt;
}

int findNextEntry(std::int32_t userIndex, const std::string& realPath, platform::FindHandle& handle,
                  std::vector<platform::FindRecord>& records, std::size_t bufferSize, std::size_t count) {
    if (realPath.size() < 2) return platform::findNext(handle, records, bufferSize, count);
    const int rc = platform::findNext(handle, records, bufferSize, count);
    return nextShownBatch(userIndex, realPath[1], rc, handle, records, bufferSize, count);
}

}  // namespace velmora
