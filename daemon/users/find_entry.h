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
// Everything is found beneath the user's root; a link shows what it leads to only when that
// lies beneath the root and is open to the user there, and is left out otherwise. For a
// pattern, `dirPlace` receives the real path of the directory searched, as it really lies.
int findFirstEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                   platform::FindHandle& handle, std::vector<platform::FindRecord>& records,
                   std::size_t bufferSize, std::size_t count,
                   platform::FindDetail detail = platform::FindDetail::full, std::string* dirPlace = nullptr);
// The identity of the directory a real path leads to beneath the user's root, so that a
// recursive walk recognises a directory it is already inside of.
std::optional<platform::DirectoryIdentity> directoryIdentityBeneath(const std::string& rootDir,
                                                                    const std::string& realPath);
// The next batch of the search of `realPath`, with the same links left out.
int findNextEntry(std::int32_t userIndex, const std::string& realPath, platform::FindHandle& handle,
                  std::vector<platform::FindRecord>& records, std::size_t bufferSize, std::size_t count);

}  // namespace velmora
