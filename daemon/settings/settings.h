// ServerSettings: the daemon's process-wide settings. Start-up fills them before the first
// connection is served; afterwards they are read-only and every reader gets them as const&. What
// changes while the daemon runs lives with its owner: the user count and serial numbers in
// daemon/session/user_count.h, the user table with its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/settings/event_settings.h"
#include "platform/log_file.h"
#include "platform/tls.h"
#include "platform/address_range.h"
#include "platform/net_address.h"

namespace velmora {

inline constexpr std::size_t kPathBuffer = 260;  // paths hold 259 characters and a terminator

// --tls: whether clients may (optional) or must (required) protect their sessions.
enum class TlsMode { off, optional, required };

// What the TLS options chose; `server` is made from them at start, before any connection.
struct TlsSettings {
    TlsMode mode = TlsMode::off;
    bool modeGiven = false;            // --tls was given; else optional with a certificate
    std::string certificatePath;       // --tls-cert
    std::string keyPath;               // --tls-key; empty: the certificate file holds the key
    std::string ciphers;               // --tls-ciphers; empty: platform::kTls12Ciphers, OpenSSL's TLS 1.3 suites
    std::uint16_t implicitPort = 0;    // --tls-implicit-port; 0 = none
    bool sessionReuse = true;          // data connections must resume their control session
    platform::TlsServerOwner server;
};
// Whether control connections begin with a balancer's PROXY header, and which version.
enum class ProxyProtocol { off, v1, v2, any };

struct ServerSettings {
    platform::LogFile transferLogFile;
    platform::LogFile userLogFile;
    platform::LogFile commandLogFile;

    std::uint32_t maxIdleSeconds = 7200;   // -T: highest SITE IDLE value
    std::uint32_t idleSeconds = 900;       // -t: idle time-out of a new connection
    std::uint32_t loginSeconds = 60;       // --login-time: a connection logs in within this
    std::uint32_t maxUsers = 0;            // -n: 0 = no limit
    std::uint32_t maxLoginFailures = 3;    // -l
    std::uint32_t banAfter = 10;           // --ban-after: failed logins that ban an address; 0 = never
    std::uint32_t banSeconds = 600;        // --ban-time: length of a ban and memory of failures
    std::uint32_t sessionLeaseSeconds = 20;  // --session-lease: a farm node's hold on its sessions
    std::uint64_t minFreeBytes = 0;        // -k: free space uploads must leave; 0 = none
    std::uint64_t maxUploadRate = 0;       // --max-upload-rate: KiB/s all uploads share; 0 = none
    std::uint64_t maxDownloadRate = 0;     // --max-download-rate: KiB/s all downloads share; 0 = none

    int dateFormat = 0;                    // 0 m-d-y, 1 d-m-y, 2 y-m-d
    std::string dateSeparator;             // one character or empty
    std::string timeSeparator;

    std::uint32_t commandLogLevel = 0;     // -c: 0 to 3
    bool logReplies = false;               // -c<n>r
    bool transferLogEnabled = false;       // -f
    bool userLogEnabled = false;           // -u
    std::string greetingFile;              // -d; empty = none
    std::string greeting;                  // --greeting: the modern 220 line's text; empty: product and version
    std::string iniPath;                   // -I
    std::string rootdirMsgPath;            // message for users whose root is the whole machine
    std::uint32_t beepCount = 0;           // -b
    std::string soundFile;                 // -m: the file name in double quotes
    std::string hostName;                  // at most 49 characters
    std::string windowTitle = "Velmora's FTPdaemon v1.8";
    bool exitWhenIdle = false;
    bool classicDialect = false;           // --classic: the classic replies only
    TlsSettings tls;
    std::uint16_t passivePortLow = 0;      // --pasv-ports: passive ports come from this range;
    std::uint16_t passivePortHigh = 0;     // 0 and 0: the system chooses
    std::uint32_t passivePortsPerClient = 16;  // --pasv-ports-per-client: listening at once
    std::optional<platform::NetAddress> passiveAddress;  // --pasv-address: what PASV announces
    std::vector<platform::NetAddress> listenAddresses;   // --listen; empty: "::" (dual stack)
    ProxyProtocol proxyProtocol = ProxyProtocol::off;  // --proxy-protocol
    std::vector<platform::NetworkRange> proxyFrom;     // --proxy-from: the trusted balancers
    bool xferlogFormat = false;            // --transfer-log-format=xferlog
    std::string metricsFile;               // --metrics-file: Prometheus text; empty = none
    bool loginCache = true;                // --no-login-cache (for benchmarks) turns it off
    EventSettings events;                  // --on-event, --webhook, --upload-check, --hash-limit
};

// The settings, read-only.
const ServerSettings& serverSettings();

// The same settings to fill: for start-up (and tests) only, before any connection is served.
ServerSettings& settingsToFill();

// True when the PROXY protocol is on and `address` is one of the trusted balancers.
bool isTrustedBalancer(const platform::NetAddress& address);

}  // namespace velmora
