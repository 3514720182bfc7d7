// The one ServerSettings of the process and its two accessors.
#include "daemon/settings/settings.h"

namespace velmora {

ServerSettings& settingsToFill() {
    static ServerSettings settings;
    return settings;
}

const ServerSettings& serverSettings() { return settingsToFill(); }

}  // namespace velmora
