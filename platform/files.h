// Whole-file helpers of the tools.
#pragma once

#include <string>

namespace platform {

// Creates or truncates `path` and writes `content`. False when the file cannot be opened
// for writing or the write fails.
bool writeWholeFile(const std::string& path, const std::string& content);

bool fileExists(const std::string& path);

}  // namespace platform
