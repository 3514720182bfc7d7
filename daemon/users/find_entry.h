// The directory search of listings, SIZE and MDTM with the user's rights applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/find.h"

namespace velmora {

// Searches a real path for the user: 0 with the first records (at most `count`, within
// `bufferSize` bytes), or a platform error code; kErrorAccessDenied when the user may not
// enter the directory that holds the path. At the top level of a whole-machine root it yields
// made-up directory records: "/" for the path "/", else one per matching drive. `handle`
// holds the search when more records may follow (findNextEntry) and stays empty otherwise.
// `hostDirectory`, for a pattern: when it holds a host path, that is where the directory part
// lies, already confined to the root; when it is empty, it receives the path resolved here.
int findFirstEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                   platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                   std::size_t bufferSize, std::size_t count,
                   platform::FindDetail detail = platform::FindDetail::full,
                   std::optional<std::string>* hostDirectory = nullptr);
int findNextEntry(platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                  std::size_t bufferSize, std::size_t count);

}  // namespace velmora
