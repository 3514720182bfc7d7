// Single operations on files and directories named by host paths. Each returns 0 on success
// or a result code of platform/find.h.
#pragma once

#include <string>

#include "platform/find.h"

namespace platform {

int createDir(const std::string& hostPath);
int deleteDir(const std::string& hostPath);
int deleteFile(const std::string& hostPath);  // never a directory

// Renames or moves a file or directory within one file system. An existing entry of the new
// name is never replaced: the move fails instead, as it did on the daemon's home platform.
int movePath(const std::string& fromHostPath, const std::string& toHostPath);

// Sets the last-write time of a file (what a link points to) to `seconds` since 1970 (UTC).
int setModifiedTime(const std::string& hostPath, std::int64_t seconds);

}  // namespace platform
