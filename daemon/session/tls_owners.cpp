// The table of TLS session owners, shared by every connection thread under one lock.
#include "daemon/session/tls_owners.h"

#include <map>
#include <mutex>
#include <string>

#include "daemon/users/user_table.h"

namespace velmora {

namespace {

struct TlsOwner {
    std::string user;  // empty while nobody is logged in
    platform::NetAddress address;
    bool operator==(const TlsOwner&) const = default;
};

std::mutex ownersMutex;
std::map<platform::TlsSessionContext, TlsOwner> owners;

TlsOwner ownerOf(const Connection& connection) {
    return {connection.loggedIn ? userName(connection.userIndex) : std::string(), connection.peerAddress};
}

}  // namespace

void noteTlsOwner(const Connection& connection) {
    TlsOwner owner = ownerOf(connection);
    const std::lock_guard<std::mutex> lock(ownersMutex);
    TlsOwner& entry = owners[connection.tlsContext];
    if (!(entry == owner)) entry = std::move(owner);
}

void forgetTlsOwner(const Connection& connection) {
    const std::lock_guard<std::mutex> lock(ownersMutex);
    owners.erase(connection.tlsContext);
}

bool mayShareTlsSession(const Connection& connection, const platform::TlsSessionContext& issuer) {
    if (issuer == connection.tlsContext) return true;
    const TlsOwner self = ownerOf(connection);
    if (self.user.empty()) return false;
    const std::lock_guard<std::mutex> lock(ownersMutex);
    const auto found = owners.find(issuer);
    return found != owners.end() && found->second == self;
}

}  // namespace velmora
