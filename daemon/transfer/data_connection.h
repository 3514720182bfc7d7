// The data connection of a transfer, active (PORT or EPRT, or the client's own control
// address by default) or passive (PASV or EPSV), and the commands that choose between them.
//
// Every wait on a data connection is bounded by the control connection's idle time-out
// (`idleTimeoutMs`): the accept of a passive connection, the connect of an active one, and
// every later send and receive. Each of them also watches the control connection and ends
// within a second when the client closes it, so a vanished client frees its thread, its
// descriptors and its place among the -n users at once.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/session/connection.h"
#include "platform/data_stream.h"

namespace velmora {

// Where connectSocket gave up, so a caller can retry a refused local port with another one.
enum class ConnectFailure { none, socket, bind, connect, timeout };

// A TCP connection from localAddress:localPort to remoteAddress:remotePort (ports in network
// order; local port 0 lets the system choose), with address reuse set on the local side.
// Waits at most timeoutMs for the connect (0: no bound). Returns the connected socket, or -1
// with `failure` and `error` (when given) telling which step failed and the system's error
// number. `bind` also stands for a local address and port that cannot reach this target
// (their connection to it is still in TIME_WAIT). The wait ends early when the peer of
// `controlSocket` (-1: none) closes it.
int connectSocket(const platform::NetAddress& localAddress, std::uint16_t localPort,
                  const platform::NetAddress& remoteAddress,
                  std::uint16_t remotePort, std::uint32_t timeoutMs = 0, int controlSocket = -1,
                  ConnectFailure* failure = nullptr, int* error = nullptr);

// Makes the data connection of one transfer into `stream`: accepts on the passive socket, or
// connects to the active target, and after reply 150 runs the TLS handshake when the
// connection has PROT P (the client is always the TLS client). Returns true when the stream
// is ready, or false after the one reply that says why: 521 (TLS required but PROT C), 425
// "Can't open data connection." (also after the 150 when a PROT P client does not begin its
// handshake within 10 seconds), or 522 (the TLS handshake failed, or did not resume a
// session of this control connection or of another one of the same user and address); the
// caller then sends nothing more. The stream belongs to
// the caller, who closes it (closeDataStream) before the final reply. Records the address
// the data connection was made with in `connection.dataPeerAddress`. `receiving`: the data
// come from the client (an upload).
bool openDataConnection(Connection& connection, platform::DataStream& stream, bool receiving = false);

// Handlers of PORT and PASV (the dispatcher's handler signature).
void portCommand(Connection& connection, std::string& line);
void passiveCommand(Connection& connection, std::string& line);

// Handlers of EPSV and EPRT (either protocol; EPSV ALL sets `extendedPassiveOnly`).
void extendedPassiveCommand(Connection& connection, std::string& line);
void extendedPortCommand(Connection& connection, std::string& line);

// 522 with the protocol this control connection can use.
void replyProtocolNotSupported(Connection& connection);

}  // namespace velmora
