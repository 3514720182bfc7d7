// Drive letters of the platform paths mapped onto host directories.
#include "platform/drives.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <sys/vfs.h>

namespace platform {

namespace {

// The root "/" becomes "", so a rest that begins with "/" can be appended to any host directory
// without doubling the slash.
std::string withoutTrailingSlashes(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

bool isPrefixDir(const std::string& dir, const std::string& path) {
    // Without this case an empty path would pass the test below as equal to the root's "".
    if (dir.empty()) return !path.empty() && path.front() == '/';
    // The prefix must end at a whole name: "/srv/ftp" holds "/srv/ftp/a" but not "/srv/ftp2".
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

DriveMap parseDriveMap(const std::string& text) {
    DriveMap map;
    std::size_t start = 0;
    // The last pair ends at text.size(), which sets start one past it and ends the loop; an empty
    // piece is skipped like any malformed pair.
    while (start <= text.size()) {
        const auto end = std::min(text.find(';', start), text.size());
        const std::string pair = text.substr(start, end - start);
        start = end + 1;
        // The length test comes first: it makes both index reads valid and leaves dir at least one
        // character for front().
        if (pair.size() < 3 || pair[1] != '=' || !std::isalpha(static_cast<unsigned char>(pair[0]))) continue;
        const std::string dir = pair.substr(2);
        if (dir.front() != '/') continue;
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(pair[0])));
        // The first pair for a letter wins; later ones are dropped.
        if (findDrive(map, letter)) continue;
        map.drives.push_back({letter, withoutTrailingSlashes(dir)});
    }
    std::sort(map.drives.begin(), map.drives.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return map;
}

bool isCaseBlindFileSystem(const std::string& hostDir) {
    // The file systems Linux serves case-blind (ext4's per-directory casefold flag aside).
    constexpr unsigned long kCaseBlindTypes[] = {
        0x4d44,      // FAT (msdos, vfat)
        0x2011bab0,  // exFAT
        0x5346544e,  // NTFS (ntfs)
        0x7366746e,  // NTFS (ntfs3)
        0x517b,      // SMB
        0xff534d42,  // CIFS
        0xfe534d42,  // SMB2
    };
    struct statfs info {};
    if (::statfs(hostDir.empty() ? "/" : hostDir.c_str(), &info) != 0) return false;
    // Where f_type is a signed 32-bit value, widening 0xff534d42 would set the upper bits too, and
    // the mask removes them so the constants match.
    const auto type = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
    return std::find(std::begin(kCaseBlindTypes), std::end(kCaseBlindTypes), type) != std::end(kCaseBlindTypes);
}

const DriveMap& driveMap() {
    // Initialised on the first call, even with several threads; later changes to the environment
    // have no effect.
    static const DriveMap map = [] {
        const char* text = std::getenv("VELMORAD_DRIVES");
        DriveMap drives = parseDriveMap(text ? text : "c=/");
        for (auto& drive : drives.drives) drive.caseBlind = isCaseBlindFileSystem(drive.hostDir);
        return drives;
    }();
    return map;
}

// The result points into map.drives, so it is valid only while that map lives and its vector is
// unchanged.
const Drive* findDrive(const DriveMap& map, char letter) {
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    for (const auto& drive : map.drives)
        if (drive.letter == letter) return &drive;
    return nullptr;
}

std::optional<std::string> toHostPath(const DriveMap& map, const std::string& platformPath) {
    if (platformPath.size() < 2 || platformPath[1] != ':') return std::nullopt;
    const Drive* drive = findDrive(map, platformPath[0]);
    if (!drive) return std::nullopt;
    std::string rest = platformPath.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // "c:pub" and "c:/pub" therefore give the same host path, and "c:" alone gives the drive's
    // root.
    if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
    std::string host = drive->hostDir + rest;
    return host;
}

std::optional<std::string> toPlatformPathFromHost(const DriveMap& map, const std::string& hostPath) {
    const Drive* best = nullptr;
    for (const auto& drive : map.drives) {
        if (!isPrefixDir(drive.hostDir, hostPath)) continue;
        // Strictly longer, so when two drives share a directory the first in the map, the lower
        // letter, is kept.
        if (!best || drive.hostDir.size() > best->hostDir.size()) best = &drive;
    }
    if (!best) return std::nullopt;
    // With d on "/srv/ftp", "/srv/ftp/a" leaves "/a" and gives "d:/a"; the directory itself leaves
    // nothing and gives "d:/".
    std::string rest = hostPath.substr(best->hostDir.size());
    // push_back, not `rest = "/"`: GCC 12's -Wrestrict misreads that assignment in optimised
    // builds and fails the release build.
    if (rest.empty()) rest.push_back('/');
    return std::string(1, best->letter) + ":" + rest;
}

}  // namespace platform
