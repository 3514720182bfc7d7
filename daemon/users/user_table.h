// The daemon's table of loaded users. The accessors take a slot; -1 means no user.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

std::string userName(std::int32_t userIndex);           // "USER_UNKNOWN" for -1
std::uint32_t userMaxLogins(std::int32_t userIndex);    // 0 for -1
std::uint32_t userLoginCount(std::int32_t userIndex);   // 0 for -1

}  // namespace velmora
