// The passive listening sockets each client address holds. A client address may hold at most
// --pasv-ports-per-client of them at once, so a few sessions from one address cannot take the
// whole --pasv-ports range (or the system's free ports) from every other client.
#pragma once

#include <cstdint>

#include "platform/net_address.h"
#include "platform/unique_fd.h"

namespace velmora {

// One place among an address's passive ports; given back when released or destroyed.
class PassivePortClaim {
public:
    PassivePortClaim() = default;
    ~PassivePortClaim() { release(); }
    PassivePortClaim(PassivePortClaim&& other) noexcept;
    PassivePortClaim& operator=(PassivePortClaim&& other) noexcept;
    PassivePortClaim(const PassivePortClaim&) = delete;
    PassivePortClaim& operator=(const PassivePortClaim&) = delete;

    void release();

private:
    friend bool claimPassivePort(PassivePortClaim& claim, const platform::NetAddress& address, std::uint32_t limit);
    platform::NetAddress address_;
    bool held_ = false;
};

// Takes a place for `address` into `claim` (which must hold none); false when the address
// already holds `limit` places.
bool claimPassivePort(PassivePortClaim& claim, const platform::NetAddress& address, std::uint32_t limit);

// The listening socket of passive mode with its place among its client address's passive
// ports: both end together, whoever ends passive mode (PASV again, PORT, EPRT, AUTH, the close).
struct PassiveListener {
    platform::UniqueFd socket;
    PassivePortClaim claim;

    bool valid() const { return socket.valid(); }
    int get() const { return socket.get(); }
    void reset() {
        socket.reset();
        claim.release();
    }
};

}  // namespace velmora
