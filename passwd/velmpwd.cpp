// velmpwd: sets one user's password in the profile file from the console, then rewrites
// the text user file.
#include <cstddef>
#include <string>

#include "common/profile.h"
#include "common/program_info.h"
#include "common/text_user_file.h"
#include "platform/console.h"
#include "platform/profile_store.h"
#include "platform/program_dir.h"

#include <vector>

namespace {

// Name, password and verification each hold at most this many characters. Longer input is
// refused as a whole rather than cut: a cut name could name another user.
constexpr std::size_t kMaxInput = 127;

struct Paths {
    std::string profile;
    std::string text;
};

Paths defaultPaths(const char* argv0) {
    return {platform::defaultFilePath(argv0, "VELMORAD_PROFILE", velmora::kProfileFileName),
            platform::defaultFilePath(argv0, "VELMORAD_TEXTFILE", velmora::kTextUserFileName)};
}

std::string helpText(const Paths& defaults) {
    return "usage: velmpwd [-I<profile>] [-T<text file>]\n"
           "Sets one user's password: asks for the user name and the new password twice (one line\n"
           "each when standard input is no terminal), stores its hash in the profile and rewrites\n"
           "the text user file. An empty password removes the password.\n"
           "  -I<profile>    the profile file or a postgresql:// URI (-i works too)\n"
           "                 default: " + defaults.profile + " (or $VELMORAD_PROFILE)\n"
           "  -T<text file>  the text user file (-t works too)\n"
           "                 default: " + defaults.text + " (or $VELMORAD_TEXTFILE)\n"
           "  --help         this text;  --version  the version\n"
           "Exit code 0 when the password was changed, 1 otherwise.\n";
}

// Options are examined from the last to the first, so the leftmost of two equal ones wins.
Paths readCommandLine(int argc, char** argv, const Paths& defaults) {
    Paths paths = defaults;
    for (int i = argc - 1; i >= 1; --i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') continue;
        switch (arg[1]) {
            case 'I':
            case 'i': paths.profile = arg.substr(2); break;
            case 'T':
            case 't': paths.text = arg.substr(2); break;
            default: break;
        }
    }
    return paths;
}

// On a terminal the keys are read without echo and shown as "*"; from a pipe or file each
// text is one line, so the tool can be scripted.
bool readSecret(const std::string& prompt, std::string& secret, bool& overflowed) {
    if (platform::stdinIsTerminal()) return platform::consoleReadSecret(prompt, secret, '*', kMaxInput, overflowed);
    platform::consoleWrite(prompt);
    return platform::consoleReadLine(secret, kMaxInput, overflowed);
}

int refuseLongInput() {
    platform::consoleWrite("\nInput too long: at most 127 characters. Nothing was changed.\n");
    return 1;
}

// Input that ends before the verification would otherwise read as an empty password on
// both prompts and remove the user's password: anyone could then log in.
int refuseEarlyEnd() {
    platform::consoleWrite("\nInput ended early. Nothing was changed.\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Paths defaults = defaultPaths(argv[0]);
    switch (velmora::infoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        case velmora::InfoRequest::help: platform::consoleWrite(helpText(defaults)); return 0;
        case velmora::InfoRequest::version: platform::consoleWrite(velmora::versionText("velmpwd")); return 0;
        case velmora::InfoRequest::none: break;
    }
    const Paths paths = readCommandLine(argc, argv, defaults);
    platform::consoleWrite("Using INI file :" + platform::profileDisplayName(paths.profile) + "\n");
    platform::consoleWrite("Using text file:" + paths.text + "\n");

    std::string name, password, verification;
    bool overflowed = false;
    platform::consoleWrite("User name   : ");
    if (!platform::consoleReadLine(name, kMaxInput, overflowed)) return refuseEarlyEnd();
    if (overflowed) return refuseLongInput();
    if (!readSecret("New Password: ", password, overflowed)) return refuseEarlyEnd();
    if (overflowed) return refuseLongInput();
    if (!readSecret("\nVerify      : ", verification, overflowed)) return refuseEarlyEnd();
    if (overflowed) return refuseLongInput();

    if (password != verification) {
        platform::consoleWrite("Passwords are different.\n");
        return 1;
    }
    platform::consoleWrite("\n");
    // A profile that cannot be read whole is changed in nothing, and the text user file is
    // not rewritten from it.
    for (const std::string& path : {paths.profile, paths.text}) {
        if (const std::string refusal = velmora::newFileRefusal(path); !refusal.empty()) {
            platform::consoleWrite("Couldn't change passwd\n");
            platform::consoleWriteError("velmpwd: " + refusal + "\n");
            return 1;
        }
    }
    if (const std::string problem = velmora::profileReadProblem(paths.profile); !problem.empty()) {
        platform::consoleWrite("Couldn't change passwd\n");
        platform::consoleWriteError("velmpwd: cannot read the profile " +
                                    platform::profileDisplayName(paths.profile) + ": " + problem + "\n");
        return 1;
    }
    // The profile's choice of hash: yescrypt unless the site keeps the classic one.
    const std::string hash = password.empty() ? std::string() : velmora::hashForProfile(paths.profile, password);
    // Storing an empty hash would leave the user without any password.
    const bool changed = (password.empty() || !hash.empty()) &&
                         velmora::changeUserPassword(paths.profile, name, hash) == velmora::ProfileResult::ok;
    platform::consoleWrite(changed ? "Password successfully changed\n" : "Couldn't change passwd\n");
    if (!velmora::writeTextUserFile(paths.profile, paths.text, velmora::RootLines::omit))
        platform::consoleWriteError("Couldn't write text file " + paths.text + "\n");
    return changed ? 0 : 1;
}
