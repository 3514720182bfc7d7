// Who holds each control connection's TLS sessions: the user logged in on that control
// connection and the client's address. A data connection may resume a session issued to
// another control connection when both belong to the same logged-in user at the same address:
// clients such as rclone keep one session cache for all their pooled connections, so their
// data connections offer whichever control connection's session came last.
#pragma once

#include "daemon/session/connection.h"
#include "platform/tls.h"

namespace velmora {

// How long a data connection waits for the login of the sibling control connection whose
// session it offers, when that sibling (same address) has not logged in yet.
inline constexpr int kIssuerLoginWaitMs = 3000;

// Records (or updates) the owner of `connection.tlsContext`: its address, and its user while
// it is logged in. Cheap when nothing changed; called after every command of a protected
// control connection.
void noteTlsOwner(const Connection& connection);

// Forgets the owner of `connection.tlsContext` (the connection ends, or AUTH starts afresh).
void forgetTlsOwner(const Connection& connection);

// True when a data connection of `connection` may resume a session issued under `issuer`:
// it is the connection's own context, or that of a control connection logged in as the same
// user from the same client address. An issuer from the same address still logging in is
// waited for, at most kIssuerLoginWaitMs.
bool mayShareTlsSession(const Connection& connection, const platform::TlsSessionContext& issuer);

}  // namespace velmora
