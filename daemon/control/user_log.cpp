// Placeholder until logins exist: there is never a login to end.
#include "daemon/control/user_log.h"

namespace velmora {

void writeUserLog(Connection&) {}

}  // namespace velmora
