// Placeholder until users are loaded from the profile: every slot answers as "no user".
#include "daemon/users/user_table.h"

namespace velmora {

std::string userName(std::int32_t) { return "USER_UNKNOWN"; }
std::uint32_t userMaxLogins(std::int32_t) { return 0; }
std::uint32_t userLoginCount(std::int32_t) { return 0; }

}  // namespace velmora
