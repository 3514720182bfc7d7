// Host paths with their symbolic links resolved, to keep file access inside a directory.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The absolute host path with every symbolic link of its existing part resolved and the
// part that does not exist yet appended as given. Nothing when the path is not absolute,
// when the part that does not exist holds a "." or ".." component, or when a component
// exists but cannot be resolved (a dangling link, a loop, no permission).
std::optional<std::string> canonicalHostPath(const std::string& hostPath);

// `path` is `dir` or lies below it; both absolute and canonical. "/" holds everything.
bool isInsideDir(const std::string& dir, const std::string& path);

}  // namespace platform
