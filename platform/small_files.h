// Small whole-file reads and atomic rewrites.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// At most `limit` bytes from the start of a file; false when it cannot be opened for reading.
bool readFileHead(const std::string& path, std::size_t limit, std::string& content);

// Replaces the file's content as one step (a new temporary file "<path>.new" renamed over
// it), so a reader sees the old or the new content, never a mix. Links are never followed:
// neither a link planted as the temporary file nor one at `path` leads the write elsewhere.
bool replaceFileContent(const std::string& path, const std::string& content);

}  // namespace platform
