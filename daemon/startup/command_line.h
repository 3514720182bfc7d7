// velmorad's command line: "-" and a letter with its value directly behind it, examined
// from the last argument to the first, so the leftmost of two equal options wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/settings/settings.h"
#include "platform/sandbox.h"

namespace velmora {

// The main thread's own values, next to the ServerSettings fields the options set.
struct StartOptions {
    std::uint16_t listenPort = 21;
    bool objectWindow = false;   // -o: no visible status (no terminal title, no come-to-front)
    bool quitRequest = false;    // -q
    bool serialReset = false;    // -R
    int handedSocket = -1;       // bare number
    std::vector<int> activatedSockets;  // listening sockets a service manager handed over
    bool loadSound = false;      // -m given
    std::string commandLogPath;
    std::string transferLogPath;
    std::string userLogPath;
    std::string portFile;        // --port-file: where the listening port is written; empty: nowhere
    bool strictStart = false;    // --strict-start: no start without a profile that holds a user
    std::string user;            // --user: the account served as once start-up is done; empty: stay
    platform::SandboxMode sandbox = platform::defaultSandboxMode();  // --sandbox
    unsigned fileModeMask = 022; // --umask: for the files and directories made in the served tree
};

// strtoul with base 0 to 32 bits, then a lower-case "k" or "m" right behind the digits
// multiplies by 1024 or 1048576 (wrapping at 32 bits).
std::uint32_t parseNumber(const std::string& text);

// Applies the arguments (without the program name). `options` and `settings` hold the
// defaults on entry.
void readCommandLine(const std::vector<std::string>& arguments, ServerSettings& settings, StartOptions& options);

}  // namespace velmora
