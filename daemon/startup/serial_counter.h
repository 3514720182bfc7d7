// The connection serial counter kept in the profile between runs: application "velmorad",
// key "ulThreadNum".
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The stored count, or 0 when the profile cannot be opened or holds none.
std::uint32_t readSerialCounter(const std::string& iniPath);

// Stores the count as signed decimal text, as it has always been stored.
void writeSerialCounter(const std::string& iniPath, std::uint32_t count);

}  // namespace velmora
