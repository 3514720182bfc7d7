// Connection: the state of one control connection. It lives on its connection thread from
// accept to close and is passed by reference to the dispatcher and every handler; no other
// thread sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemon/session/passive_ports.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/unique_fd.h"
#include "platform/tls.h"
#include "platform/net_address.h"

namespace velmora {

inline constexpr std::size_t kLineBuffer = 280;  // one control line with its CR LF
// File and directory data move in blocks of this size.
inline constexpr std::size_t kDataBuffer = 16384;

// Texts kept in ascending unsigned byte order without duplicates (std::string compares
// bytes as unsigned char).
using SortedStringList = std::set<std::string>;

// Inserts a copy; true when the text was new.
inline bool insertSortedUnique(SortedStringList& list, const std::string& text) {
    return list.insert(text).second;
}
inline void freeStringList(SortedStringList& list) { list.clear(); }

struct LiveSession;  // daemon/session/live_sessions.h

struct Connection {
    std::uint32_t idleTimeoutMs = 0;
    std::uint32_t serial = 0;
    int ctrlSocket = -1;
    std::optional<std::string> guestId;   // e-mail address a guest gave as password
    PassiveListener dataSocket;           // listening socket made by PASV; none in active mode
    std::int32_t userIndex = -1;          // slot in the UserTable; -1 = no user
    std::uint32_t loginFailures = 0;
    bool profileUnreadable = false;       // the last USER could not read the profile
    std::uint64_t transferSize = 0;       // ALLO size, then the byte count of the last transfer
    std::string lastCommand;              // command word of the previous line (four characters)
    std::string renameFrom;               // real path named by the last successful RNFR
    std::uint32_t logLevel = 2;           // level of the line being handled; 999 for PASS
    bool loggedIn = false;
    bool verbose = true;                  // message files and continuation lines are sent
    std::uint64_t downloadFiles = 0;
    std::uint64_t downloadBytes = 0;
    std::uint64_t uploadFiles = 0;
    std::uint64_t uploadBytes = 0;
    platform::DateTime loginTime;
    std::uint64_t loginSteadyMs = 0;      // monotonic time of the login, for the logout event
    SortedStringList shownDirs;           // directories whose message file was sent
    platform::NetAddress localAddress;    // where the client reached us
    platform::NetAddress peerAddress;     // the client's address; PORT and EPRT change it
    std::uint16_t defaultDataPort = 0;    // network order: local control port minus one
    std::uint16_t peerPort = 0;           // network order; PORT changes it
    std::optional<platform::NetAddress> dataPeerAddress;  // the other end of the last data
                                          // connection, as the transfer log shows it
    std::string root;                     // the user's root (real form), copied at login;
                                          // empty: the whole machine, or nobody logged in
    std::string cwd;                      // as the client sees it: begins and ends with "/"
    char transferType = 'A';              // 'A' or 'I'
    platform::TlsStreamOwner controlTls;  // the control connection's TLS, once set up
    platform::TlsSessionContext tlsContext {};  // only this connection's data connections
                                          // can resume its TLS sessions
    bool protectionBufferSet = false;     // PBSZ 0 after TLS was set up
    bool protectData = false;             // PROT P: data connections use TLS
    // The modern dialect's state.
    std::uint64_t restartOffset = 0;      // REST: where the next RETR or STOR begins
    bool extendedPassiveOnly = false;     // EPSV ALL: PORT, PASV and EPRT are refused
    std::uint32_t mlstFacts = ~0u;        // OPTS MLST: the facts MLSD and MLST show (bit set)
    platform::DigestKind hashKind = platform::DigestKind::sha256;  // OPTS HASH: what HASH computes
    // Control bytes read but not yet taken as command lines (Telnet commands already
    // dropped), and the start of a Telnet command cut off at the end of the last read.
    std::string pendingInput;
    std::string telnetCarry;
    std::uint64_t transferStartMs = 0;     // monotonic time the last data connection opened
    std::uint64_t loginDeadlineMs = 0;     // monotonic time by which the client must have
                                          // logged in; 0 while logged in
    std::shared_ptr<LiveSession> live;    // what velmadm sessions shows; set while registered
    bool sharedCountTaken = false;        // the login count is registered in the farm's table
    bool controlNoDelay = false;          // TCP_NODELAY is known to be on the control socket
    bool holdReplies = false;             // replies gather in heldReplies (HeldReplies)
    std::string heldReplies;
};

}  // namespace velmora
