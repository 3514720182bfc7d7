// Small whole-file reads and atomic rewrites.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// At most `limit` bytes from the start of a file; false when it cannot be opened for reading.
bool readFileHead(const std::string& path, std::size_t limit, std::string& content);

// Replaces the file's content as one step (a temporary file renamed over it), so a reader
// sees the old or the new content, never a mix.
bool replaceFileContent(const std::string& path, const std::string& content);

}  // namespace platform
