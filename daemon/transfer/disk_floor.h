// The free space an upload must leave on its file system (option -k).
#pragma once

#include <cstdint>

namespace velmora {

// The floor in allocation units: minFreeBytes rounded up to whole units; 0 without a floor.
constexpr std::uint64_t floorUnits(std::uint64_t minFreeBytes, std::uint64_t unitBytes) {
    return minFreeBytes == 0 ? 0 : (minFreeBytes - 1) / unitBytes + 1;
}

// An upload goes on only while more units are available than the floor.
constexpr bool roomAboveFloor(std::uint64_t availableUnits, std::uint64_t minFreeBytes,
                              std::uint64_t unitBytes) {
    return availableUnits > floorUnits(minFreeBytes, unitBytes);
}

}  // namespace velmora
