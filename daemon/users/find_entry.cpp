// findFirstEntry: the directory search of listings, SIZE and MDTM, with the user's rights
// applied and the top level of a whole-machine root made up from the drive map.
#include "daemon/users/find_entry.h"

#include "daemon/users/letter_case.h"
#include "daemon/users/paths.h"
#include "platform/drives.h"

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

}  // namespace

int findFirstEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                   platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                   std::size_t bufferSize, std::size_t count, platform::FindDetail detail,
                   std::optional<std::string>* hostDirectory) {
    records.clear();
    const std::size_t slash = realPath.rfind('/');
    if (slash == std::string::npos) return platform::kErrorPathNotFound;
    // SECURITY: nothing of a directory is revealed unless the user may look into it.
    if (!canEnterDirectory(userIndex, realPath.substr(0, slash + 1))) return platform::kErrorAccessDenied;
    if (slash == 0) return findDrives(realPath, records, count);

    std::string platformPath = realPath;
    toPlatformPath(platformPath);
    // SECURITY: the search runs where the root confines the path to: a link that leads out of
    // the root finds nothing. A single name is followed itself; a pattern's matches are not
    // (a listing never descends through them, since each descent is confined again).
    const std::string name = realPath.substr(slash + 1);
    const bool pattern = platform::hasWildcard(name);
    // SECURITY: a single name is followed; when it is a link, what it shows (size, time, a
    // directory's names) belongs to its target, whose directory must be open to the user too.
    if (!pattern) {
        const auto target = resolvedRealPath(realPath, true);
        if (!target || !canEnterDirectory(userIndex, target->substr(0, target->rfind('/') + 1)))
            return platform::kErrorAccessDenied;
    }
    std::optional<std::string> host;
    if (pattern && hostDirectory && *hostDirectory) {
        // SECURITY: a directory reached from a confined one through a name that is no link
        // lies inside the root as well.
        host = **hostDirectory + "/" + name;
    } else {
        host = confinedHostPath(rootDir, platformPath, pattern ? LastComponent::asWritten : LastComponent::follow);
        if (host && pattern && hostDirectory) *hostDirectory = host->substr(0, host->rfind('/'));
    }
    if (!host) return platform::kErrorAccessDenied;
    const int rc = platform::findFirst(*host, handle, records, bufferSize, count, detail);
    if (rc == 0 && !pattern && !records.empty()) records.front().name = name;  // the link's name, not its target's
    return rc;
}

int findNextEntry(platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                  std::size_t bufferSize, std::size_t count) {
    return platform::findNext(handle, records, bufferSize, count);
}

}  // namespace velmora
