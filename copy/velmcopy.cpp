// velmcopy: copies a whole profile between a profile file and a profile database, for
// moving a single server into a farm (and back).
#include <string>
#include <vector>

#include "common/profile_copy.h"
#include "common/program_info.h"
#include "platform/console.h"
#include "platform/profile_store.h"

namespace {

constexpr int kUsageExitCode = 2;

constexpr const char* kUsageText =
    "usage: velmcopy [--replace] FROM TO\n"
    "Copies a whole profile, value for value, and reads the copy back to compare.\n"
    "  FROM, TO: a profile file (velmorad.ini) or a PostgreSQL URI (postgresql://user@host/db)\n"
    "  --replace: delete what TO holds first; without it TO must hold no applications\n"
    "  --help, --version\n"
    "Exit code 0 copied, 1 failed, 2 usage.\n";

// Returns the exit code so that main can leave with `return usage();`. The text goes out as an
// error here, while --help writes the same text as normal output and exits 0.
int usage() {
    platform::consoleWriteError(kUsageText);
    return kUsageExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the other arguments are looked at, so `velmcopy --replace --help` prints the
    // help and opens no profile.
    switch (velmora::infoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        case velmora::InfoRequest::help: platform::consoleWrite(kUsageText); return 0;
        case velmora::InfoRequest::version: platform::consoleWrite(velmora::versionText("velmcopy")); return 0;
        case velmora::InfoRequest::none: break;
    }
    bool replace = false;
    std::vector<std::string> paths;
    // --replace may stand before, between or after the paths. A lone "-" is one character long and
    // counts as a path, but "--" is refused as an unknown option, so `velmcopy -- --help` ends
    // with the usage text and code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--replace")
            replace = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return usage();
        else
            paths.push_back(arg);
    }
    if (paths.size() != 2) return usage();
    const velmora::CopyResult result = velmora::copyProfile(paths[0], paths[1], replace);
    // A database URI can carry a password, so the success line uses the display names rather than
    // the raw arguments.
    const std::string from = platform::profileDisplayName(paths[0]);
    const std::string to = platform::profileDisplayName(paths[1]);
    // The error already names the store and the cause; only the program's name and the line feed
    // are added.
    if (!result.ok) {
        platform::consoleWriteError("velmcopy: " + result.error + "\n");
        return 1;
    }
    platform::consoleWrite("Copied " + std::to_string(result.rows) + " values of " +
                           std::to_string(result.applications) + " applications from " + from + " to " + to +
                           "; read back identical.\n");
    return 0;
}
