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

}  // namespace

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
