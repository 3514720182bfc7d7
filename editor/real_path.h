// Dropped files and folders turned into the forms the profile keeps: directories as real
// paths ("/d/ftp/pub"), the login message file as a platform path ("d:/msg/login.txt").
#pragma once

#include <optional>
#include <string>

#include "platform/drives.h"

namespace velmora {

// Longer dropped paths are refused rather than cut: a cut path names another directory.
inline constexpr std::size_t kDroppedPathMax = 259;

// The real path of an absolute host path on the drive whose host directory is its longest
// prefix: "/" + drive letter + the rest with "/" separators and no trailing "/". The case is
// kept, since host names are case-sensitive. Nothing when no drive holds the path.
std::optional<std::string> toRealPath(const platform::DriveMap& drives, const std::string& hostPath);

// A folder dropped onto the root field or a list: the real path of an existing directory,
// or nothing when the item is refused.
std::optional<std::string> droppedFolder(const platform::DriveMap& drives, const std::string& hostPath);

// A file dropped onto the login message field: the platform path of an existing text file,
// or nothing when the item is refused.
std::optional<std::string> droppedTextFile(const platform::DriveMap& drives, const std::string& hostPath);

}  // namespace velmora
