// Drive letters of the platform paths ("c:/ftp/pub") mapped onto host directories.
//
// VELMORAD_DRIVES holds "letter=hostdir" pairs separated by ";", for example
// "c=/;d=/srv/ftp". Unset means "c=/". Only listed drives exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Drive {
    char letter = 'c';     // lower case
    std::string hostDir;   // absolute, without a trailing "/" (the root is "")
    // Names on the drive's file system are found whatever their letter case (FAT, exFAT,
    // NTFS, SMB shares): directory lists are then compared case-blind, else byte for byte.
    bool caseBlind = false;
};

struct DriveMap {
    std::vector<Drive> drives;  // in ascending order of letter
};

// Parses a VELMORAD_DRIVES value; malformed pairs are skipped.
DriveMap parseDriveMap(const std::string& text);

// Whether the file system that holds a host directory finds names case-blind. A directory
// that cannot be examined counts as case-sensitive (the stricter comparison).
bool isCaseBlindFileSystem(const std::string& hostDir);

// The map of this process, read once from the environment, with each drive's letter case
// examined once.
const DriveMap& driveMap();

const Drive* findDrive(const DriveMap& map, char letter);

// "x:/rest" or "x:\rest" to "<host dir of x>/rest"; nothing for an unknown drive or a path
// without a drive.
std::optional<std::string> toHostPath(const DriveMap& map, const std::string& platformPath);

// The drive whose host directory is the longest prefix of an absolute host path, and the
// platform path for it ("c:/rest"), keeping the case of the host path.
std::optional<std::string> toPlatformPathFromHost(const DriveMap& map, const std::string& hostPath);

}  // namespace platform
