// Copying a whole profile from one store to another (a file to a database and back), for
// moving a single server into a farm.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

struct CopyResult {
    bool ok = false;
    std::size_t rows = 0;          // values copied
    std::size_t applications = 0;  // of this many applications
    std::string error;             // one line when not ok
};

// Copies every row, values byte for byte and whole (no 4095-byte cut), in the source's
// order, so the target lists its applications in the same order, then reads the target
// back and compares. The target must hold no applications, unless `replace` is set: then
// its applications are deleted first.
CopyResult copyProfile(const std::string& from, const std::string& to, bool replace);

}  // namespace velmora
