// Files opened beneath a directory: the kernel resolves the whole path inside it and refuses
// any step out of it, so the file that was opened is the one whose place was checked, however
// the links on the way are swapped meanwhile.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A regular file opened for reading at `relativePath` beneath the directory `dirHostPath`,
// or -1. Symbolic links are followed as long as they stay beneath the directory (openat2 with
// RESOLVE_BENEATH). Where the kernel lacks openat2, the path is walked one component at a
// time with O_NOFOLLOW: a symbolic link anywhere on it is then refused.
int openFileBeneath(const std::string& dirHostPath, const std::string& relativePath);

// The host path an open descriptor refers to now, with every link resolved; nothing when
// the system cannot tell (the file was deleted, /proc is not mounted).
std::optional<std::string> descriptorHostPath(int fileDescriptor);

}  // namespace platform
