// What a directory tree holds on disk, counted the way the daemon counts a user's quota.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct TreeUsage {
    std::uint64_t bytes = 0;  // the lengths of the regular files
    std::uint64_t files = 0;  // the regular files; directories, links and the rest are not counted
};

// Walks the tree below `hostDir` without following a link; false with `error` when the
// directory itself cannot be read. Subdirectories that cannot be read are left out.
bool measureTree(const std::string& hostDir, TreeUsage& usage, std::string& error);

}  // namespace platform
