// The one ServerSettings of the process and its two accessors.
#include "daemon/settings/settings.h"

namespace velmora {

ServerSettings& settingsToFill() {
    static ServerSettings settings;
    return settings;
}

const ServerSettings& serverSettings() { return settingsToFill(); }

bool isTrustedBalancer(const platform::NetAddress& address) {
    const ServerSettings& settings = serverSettings();
    if (settings.proxyProtocol == ProxyProtocol::off) return false;
    for (const platform::NetworkRange& range : settings.proxyFrom)
        if (platform::inRange(range, address)) return true;
    return false;
}

}  // namespace velmora
