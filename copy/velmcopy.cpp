// velmcopy: copies a whole profile between a profile file and a profile database, for
// moving a single server into a farm (and back).
#include <string>
#include <vector>

#include "common/profile_copy.h"
#include "platform/console.h"
#include "platform/profile_store.h"

namespace {

constexpr int kUsageExitCode = 2;

int usage() {
    platform::consoleWriteError(
        "usage: velmcopy [--replace] FROM TO\n"
        "  FROM, TO: a profile file (velmorad.ini) or a PostgreSQL URI (postgresql://user@host/db)\n"
        "  --replace: delete what TO holds first; without it TO must hold no applications\n");
    return kUsageExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    bool replace = false;
    std::vector<std::string> paths;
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
    const std::string from = platform::profileDisplayName(paths[0]);
    const std::string to = platform::profileDisplayName(paths[1]);
    if (!result.ok) {
        platform::consoleWriteError("velmcopy: " + result.error + "\n");
        return 1;
    }
    platform::consoleWrite("Copied " + std::to_string(result.rows) + " values of " +
                           std::to_string(result.applications) + " applications from " + from + " to " + to +
                           "; read back identical.\n");
    return 0;
}
