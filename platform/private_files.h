// Files that hold password hashes: created readable by their owner alone, whatever the
// umask, while a file that is already there keeps the mode its administrator gave it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The mode every such file is created with: read and write for the owner only.
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `path` empty with kPrivateFileMode when it does not exist; an existing file is
// left as it is. False when it can be neither created nor opened (no such directory).
bool createPrivateFile(const std::string& path);

// Writes `content` over the file at `path`, creating it with kPrivateFileMode. False when
// the file cannot be opened or written, with the system's reason in `failure` when given.
bool writePrivateFile(const std::string& path, const std::string& content, std::string* failure = nullptr);

// The permission bits of the file at `path` when others than its owner (its group, or
// everyone) may read it; nothing otherwise, and nothing when there is no such file.
std::optional<unsigned> readableByOthers(const std::string& path);

}  // namespace platform
