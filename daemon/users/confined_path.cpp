// The daemon's half of the confined file layer: from a real path to the place beneath the
// user's root, with the rights checked on what the layer resolved.
#include <array>
#include <mutex>
#include <optional>

#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "platform/drives.h"
#include "platform/host_path.h"

namespace velmora {

namespace {

// The canonical host directory of a drive, whose prefix a resolved path must carry; found
// once per drive, as the drive map never changes while the daemon runs.
const std::optional<std::string>& canonicalDriveDir(char letter) {
    static std::array<std::optional<std::string>, 26> dirs;
    static std::array<std::once_flag, 26> found;
    static const std::optional<std::string> none;
    const platform::Drive* drive = platform::findDrive(platform::driveMap(), letter);
    if (!drive) return none;
    const auto slot = static_cast<std::size_t>(drive->letter - 'a');
    std::call_once(found[slot], [&] {
        dirs[slot] = platform::canonicalHostPath(drive->hostDir.empty() ? std::string("/") : drive->hostDir);
    });
    return dirs[slot];
}

// The real path of the place the layer resolved, on the drive of the path as named.
std::optional<std::string> placeOf(const std::string& host, const std::string& realPath) {
    return realPath.size() >= 2 ? hostToRealPath(host, realPath[1]) : std::nullopt;
}

}  // namespace

std::optional<std::string> hostToRealPath(const std::string& hostPath, char driveLetter) {
    const auto& driveDir = canonicalDriveDir(driveLetter);
    if (!driveDir || !platform::isInsideDir(*driveDir, hostPath)) return std::nullopt;
    const char letter = platform::findDrive(platform::driveMap(), driveLetter)->letter;
    const std::string rest = *driveDir == "/" ? hostPath : hostPath.substr(driveDir->size());
    std::string realPath {'/', letter};  // appended, not "/" + ...: GCC 12 at -O2 warns falsely on that
    if (rest != "/") realPath += rest;
    return realPath;
}

std::optional<std::string> resolvedRealPath(const std::string& realPath, bool followLast) {
    if (realPath.size() < 2 || realPath.front() != '/') return std::nullopt;
    std::string platformPath = realPath;
    toPlatformPath(platformPath);
    const auto host = platform::toHostPath(platform::driveMap(), platformPath);
    if (!host) return std::nullopt;
    std::string directory = *host;
    std::string last;
    if (!followLast) {
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        const std::size_t slash = directory.rfind('/');
        last = directory.substr(slash + 1);
        directory = slash == 0 ? std::string("/") : directory.substr(0, slash);
    }
    const auto canonical = platform::canonicalHostPath(directory);
    if (!canonical) return std::nullopt;
    std::string resolved = last.empty() ? *canonical : (*canonical == "/" ? "" : *canonical) + "/" + last;
    return hostToRealPath(resolved, realPath[1]);
}

std::optional<platform::BeneathPath> beneathRoot(const std::string& rootDir, const std::string& realPath) {
    std::string platformPath = realPath;
    toPlatformPath(platformPath);
    if (platformPath.size() < 2 || platformPath[1] != ':') return std::nullopt;
    std::string root = rootDir;
    if (root.empty()) {
        root = platformPath.substr(0, 2);
    } else {
        toPlatformPath(root);
    }
    // SECURITY: the path must be the root itself or lie below it, component for component
    // (confined_test.cpp, Confined.OnlyPathsUnderTheRootAreSplit).
    if (platformPath.compare(0, root.size(), root) != 0 ||
        (platformPath.size() > root.size() && platformPath[root.size()] != '/'))
        return std::nullopt;
    const auto dir = platform::toHostPath(platform::driveMap(), root);
    if (!dir) return std::nullopt;
    std::string relative = platformPath.substr(root.size());
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    return platform::BeneathPath {*dir, relative};
}

bool holdsRight(std::int32_t userIndex, const std::string& realPath, Right right) {
    switch (right) {
        case Right::none: return true;
        case Right::read: return canRead(userIndex, realPath);
        case Right::write: return canWrite(userIndex, realPath);
        case Right::upload: return canUpload(userIndex, realPath);
        case Right::writeOrUpload: return canWrite(userIndex, realPath) || canUpload(userIndex, realPath);
        case Right::enter: return canEnterDirectory(userIndex, realPath);
    }
    return false;
}

namespace {

// The rights of files (not of entering a directory).
bool isFileRight(Right right) {
    return right == Right::read || right == Right::write || right == Right::upload || right == Right::writeOrUpload;
}

// Before anything is looked up, a file's rights are checked on the path as named; the check on
// where the path's links lead (holdsRight) reads the link of every directory on the way, one
// call each, and is needed only where the layer's place shows that a link was followed: when
// the place is the path as named, each directory on the way is what it is named, and that check
// would repeat this one. A refusal by it is still the refusal of an unlooked-up name (it comes
// before the reason of a failed lookup).
bool namedPathHoldsRight(std::int32_t userIndex, const std::string& realPath, Right right) {
    return isFileRight(right) ? placeHoldsRight(userIndex, realPath, right) : holdsRight(userIndex, realPath, right);
}

bool linksHoldRight(std::int32_t userIndex, const std::string& realPath, Right right,
                    const std::optional<std::string>& place) {
    if (!isFileRight(right) || (place && *place == realPath)) return true;
    return holdsRight(userIndex, realPath, right);
}

}  // namespace

int holdUserEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath, Right right,
                  platform::HeldEntry& entry) {
    const auto beneath = beneathRoot(rootDir, realPath);
    if (!beneath || !namedPathHoldsRight(userIndex, realPath, right)) return platform::kErrorAccessDenied;
    if (const int rc = platform::holdEntry(*beneath, entry); rc != 0)
        return linksHoldRight(userIndex, realPath, right, std::nullopt) ? rc : platform::kErrorAccessDenied;
    // SECURITY: the right holds where the layer really found the entry's directory, not only
    // on the name a link swapped since could lead elsewhere
    // (test_confined_race.py::test_a_swapped_link_never_leads_out_of_the_root).
    const std::string host = entry.dirHost == "/" ? "/" + entry.name : entry.dirHost + "/" + entry.name;
    // (Where the directory's links lead is the place itself here: no check of them is needed.)
    const auto place = placeOf(host, realPath);
    if (!place || !placeHoldsRight(userIndex, *place, right)) {
        entry.dir.reset();
        return platform::kErrorAccessDenied;
    }
    return 0;
}

int openUserPath(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                 platform::OpenKind kind, Right right, std::string* resolvedReal, int* refusal) {
    int ignored = 0;
    int& reason = refusal ? *refusal : ignored;
    reason = platform::kErrorAccessDenied;
    // The right is checked before anything is looked up, so a refusal never tells whether a
    // name exists where the user may not look.
    const auto beneath = beneathRoot(rootDir, realPath);
    if (!beneath || !namedPathHoldsRight(userIndex, realPath, right)) return -1;
    std::string host;
    bool missing = false;
    platform::UniqueFd fd(platform::openBeneath(*beneath, kind, host, &missing));
    if (!fd.valid()) {
        if (linksHoldRight(userIndex, realPath, right, std::nullopt))
            reason = missing ? platform::kErrorFileNotFound : platform::kErrorNotPlainFile;
        return -1;
    }
    const auto place = placeOf(host, realPath);
    if (!linksHoldRight(userIndex, realPath, right, place)) return -1;
    // SECURITY: the right is checked again on the object actually opened: a link to a denied
    // file or directory, or one swapped after the first check, yields nothing
    // (test_confined_listing.py::test_a_link_out_of_the_root_is_refused_where_the_lists_grant_it).
    // A link to a place without the right is missing to the user, as it is in a listing: the
    // reply does not tell it from a name that leads nowhere.
    if (!place || !placeHoldsRight(userIndex, *place, right)) {
        reason = platform::kErrorFileNotFound;
        return -1;
    }
    if (resolvedReal) *resolvedReal = *place;
    return fd.release();
}

}  // namespace velmora
