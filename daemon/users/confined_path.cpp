// The last step from a client's path to the disk: the host path, kept inside the user's root.
#include "daemon/users/paths.h"
#include "platform/drives.h"
#include "platform/host_path.h"

namespace velmora {

namespace {

// The host directory that holds everything the user may reach: the root's own directory,
// or the drive's whole host directory for a user whose root is the whole machine.
std::optional<std::string> confinementDir(const std::string& rootDir, const std::string& platformPath) {
    const auto& drives = platform::driveMap();
    if (rootDir.empty()) {
        const platform::Drive* drive = platform::findDrive(drives, platformPath[0]);
        if (!drive) return std::nullopt;
        return drive->hostDir.empty() ? std::string("/") : drive->hostDir;
    }
    std::string root = rootDir;
    toPlatformPath(root);
    return platform::toHostPath(drives, root);
}

// The host path with every symbolic link resolved, inside the confinement directory.
std::optional<std::string> followedHostPath(const std::string& rootDir, const std::string& platformPath) {
    if (platformPath.size() < 2 || platformPath[1] != ':') return std::nullopt;
    const auto host = platform::toHostPath(platform::driveMap(), platformPath);
    const auto dir = confinementDir(rootDir, platformPath);
    if (!host || !dir) return std::nullopt;
    const auto canonicalDir = platform::canonicalHostPath(*dir);
    const auto canonical = platform::canonicalHostPath(*host);
    // SECURITY: with its symbolic links resolved, the file must still lie inside the host
    // directory of the user's root (of the drive, for a whole-machine user); a link that
    // points elsewhere is refused like a path outside the root.
    if (!canonicalDir || !canonical || !platform::isInsideDir(*canonicalDir, *canonical)) return std::nullopt;
    return host;
}

// The canonical host directory of a drive, whose prefix a resolved path must carry.
std::optional<std::string> canonicalDriveDir(char letter) {
    const platform::Drive* drive = platform::findDrive(platform::driveMap(), letter);
    if (!drive) return std::nullopt;
    return platform::canonicalHostPath(drive->hostDir.empty() ? std::string("/") : drive->hostDir);
}

}  // namespace

std::optional<std::string> hostToRealPath(const std::string& hostPath, char driveLetter) {
    const auto driveDir = canonicalDriveDir(driveLetter);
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

std::optional<BeneathRoot> beneathRoot(const std::string& rootDir, const std::string& platformPath) {
    if (platformPath.size() < 2 || platformPath[1] != ':') return std::nullopt;
    std::string root = rootDir;
    if (root.empty()) {
        root = platformPath.substr(0, 2);
    } else {
        toPlatformPath(root);
    }
    // The path must be the root itself or lie below it, component for component.
    if (platformPath.compare(0, root.size(), root) != 0 ||
        (platformPath.size() > root.size() && platformPath[root.size()] != '/'))
        return std::nullopt;
    const auto dir = platform::toHostPath(platform::driveMap(), root);
    if (!dir) return std::nullopt;
    std::string relative = platformPath.substr(root.size());
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    return BeneathRoot {*dir, relative};
}

std::optional<std::string> confinedHostPath(const std::string& rootDir, const std::string& platformPath,
                                            LastComponent last) {
    const std::size_t slash = platformPath.rfind('/');
    if (last == LastComponent::follow || slash == std::string::npos) return followedHostPath(rootDir, platformPath);
    auto dir = followedHostPath(rootDir, platformPath.substr(0, slash + 1));
    if (!dir) return std::nullopt;
    while (!dir->empty() && dir->back() == '/') dir->pop_back();
    return *dir + platformPath.substr(slash);
}

}  // namespace velmora
