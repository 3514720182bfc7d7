// The table of TLS session owners, shared by every connection thread under one lock.
#include "daemon/session/tls_owners.h"

#include <chrono>
#include <condition_variable>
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
std::condition_variable ownersChanged;
std::map<platform::TlsSessionContext, TlsOwner> owners;

TlsOwner ownerOf(const Connection& connection) {
    return {connection.loggedIn ? userName(connection.userIndex) : std::string(), connection.peerAddress};
}

}  // namespace

void noteTlsOwner(const Connection& connection) {
    TlsOwner owner = ownerOf(connection);
    const std::lock_guard<std::mutex> lock(ownersMutex);
    TlsOwner& entry = owners[connection.tlsContext];
    if (entry == owner) return;
    entry = std::move(owner);
    ownersChanged.notify_all();
}

void forgetTlsOwner(const Connection& connection) {
    const std::lock_guard<std::mutex> lock(ownersMutex);
    if (owners.erase(connection.tlsContext) != 0) ownersChanged.notify_all();
}

bool mayShareTlsSession(const Connection& connection, const platform::TlsSessionContext& issuer) {
    if (issuer == connection.tlsContext) return true;
    const TlsOwner self = ownerOf(connection);
    if (self.user.empty()) return false;
    std::unique_lock<std::mutex> lock(ownersMutex);
    // A pooling client may offer the session of a sibling that has finished its handshake but
    // not yet its login (its PASS may be in a slow hash): wait a bounded moment for that login
    // rather than refuse a client that will turn out to be the same user. Only a sibling from
    // the same address is waited for; whatever it becomes, the rule below decides.
    const auto loggingIn = [&] {
        const auto found = owners.find(issuer);
        return found != owners.end() && found->second.user.empty() && found->second.address == self.address;
    };
    ownersChanged.wait_for(lock, std::chrono::milliseconds(kIssuerLoginWaitMs), [&] { return !loggingIn(); });
    const auto found = owners.find(issuer);
    return found != owners.end() && found->second == self;
}

}  // namespace velmora
