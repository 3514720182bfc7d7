#include "daemon/settings/settings.h"

namespace velmora {

ServerSettings& serverSettings() {
    static ServerSettings settings;
    return settings;
}

}  // namespace velmora
