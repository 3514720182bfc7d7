// runDaemon: start-up, the main thread's message loop and the orderly shut-down.
#include "daemon/startup/main_thread.h"
#include "daemon/startup/metrics_writer.h"
#include "daemon/session/profile_report.h"
#include "common/profile.h"
#include "common/program_info.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/command_log.h"
#include "daemon/control/connection_thread.h"
#include "daemon/session/user_count.h"
#include "daemon/control/listener.h"
#include "daemon/settings/settings.h"
#include "daemon/users/disk_quota.h"
#include "daemon/startup/beeps.h"
#include "daemon/startup/command_line.h"
#include "daemon/session/events.h"
#include "daemon/session/farm_sessions.h"
#include "daemon/startup/event_helper.h"
#include "daemon/startup/instance.h"
#include "daemon/startup/long_options.h"
#include "daemon/session/message_queue.h"
#include "daemon/session/log_record.h"
#include "daemon/session/replies.h"
#include "daemon/startup/init_sockets.h"
#include "daemon/startup/serial_counter.h"
#include "daemon/startup/status.h"
#include "daemon/startup/tls_setup.h"
#include "daemon/users/login_cache.h"
#include "platform/console.h"
#include "platform/confined.h"
#include "platform/instance_socket.h"
#include "platform/national.h"
#include "platform/private_files.h"
#include "platform/profile_store.h"
#include "platform/files.h"
#include "platform/privileges.h"
#include "platform/program_dir.h"
#include "platform/sandbox.h"
#include "platform/service_notify.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "platform/socket_activation.h"
#include "platform/sound.h"
#include "platform/threads.h"

namespace velmora {

namespace {

struct MainState {
    StartOptions options;
    std::optional<platform::Account> account;  // --user
    OpenedListeners plainListeners;     // bound while root may still bind port 21
    OpenedListeners implicitListeners;
    int portSocket = -1;                // whose port --port-file names
    InstancePaths paths;
    StatusDisplay display;
    std::string title;
    bool soundLoaded = false;
    int exitCode = 0;
    std::string stopReason;
};

void readNationalSettings(ServerSettings& settings) {
    const platform::NationalSettings national = platform::nationalSettings();
    settings.dateFormat = national.dateFormat;
    settings.dateSeparator = national.dateSeparator ? std::string(1, national.dateSeparator) : std::string();
    settings.timeSeparator = national.timeSeparator ? std::string(1, national.timeSeparator) : std::string();
}

// Beside the executable in a source build; a package's build names its own places.
// VELMORAD_PROFILE names the profile as it does for the tools.
void applyDefaults(const char* argv0, ServerSettings& settings, StartOptions& options) {
    const std::string logs = platform::defaultLogDirectory(argv0);
    options.commandLogPath = logs + "ftpCmd.log";
    options.transferLogPath = logs + "transfer.log";
    options.userLogPath = logs + "ftpUser.log";
    settings.rootdirMsgPath = platform::defaultFilesDirectory(argv0) + "rootdir.msg";
    settings.iniPath = platform::defaultFilePath(argv0, "VELMORAD_PROFILE", kProfileFileName);
    settings.windowTitle = "Velmora's FTPdaemon v1.8";
}

std::string helpText(const char* argv0) {
    // The long option names, wrapped to the width of a terminal.
    std::string names;
    std::size_t width = 0;
    for (const std::string_view name : longOptionNames()) {
        if (width + name.size() + 3 > 76) {
            names += '\n';
            width = 0;
        }
        names += width == 0 ? "  --" : " --";
        names += name;
        width += name.size() + 3;
    }
    names += " --help --version\n";
    // Appended piece by piece: GCC 12 at -O3 warns falsely on a literal + a returned string.
    std::string text = "usage: velmorad [options] [socket number]\n"
                       "The Velmora FTP daemon. A letter takes its value directly behind it (-p2121).\n"
                       "  -p<port>       the port to listen on (21)\n"
                       "  -I<profile>    the profile; default ";
    text += platform::defaultFilePath(argv0, "VELMORAD_PROFILE", kProfileFileName);
    text += "\n  -C, -F, -U<file>  the command, transfer and user log; default in ";
    text += platform::defaultLogDirectory(argv0);
    text += "\n  -c<0-3>[r]     command log level (r: replies too); -f, -u: write the transfer, user log\n"
            "  -n<n> most connections, -t<s> idle time-out, -l<n> failed passwords, -d<file> greeting\n"
            "  -q             ask the instance running in the run directory to close\n"
            "  --user=NAME    started as root: serve as NAME, without capabilities, once the ports are bound\n"
            "  --sandbox=on|off|log|trap  the system-call filter of the serving process; this build: ";
    text += platform::defaultSandboxMode() == platform::SandboxMode::on ? "on" : "off";
    text += "\n  --umask=OCTAL  the mask of files and directories made in the served tree (022)\n"
            "Long options (--name or --name=value):\n";
    text += names;
    text += "Every option is explained in velmorad(8).\n";
    return text;
}

// Once at start, to standard error and the command log: where the daemon listens, with
// what TLS, and whose users it serves, so an operator sees a wrong profile at once.
void announceListeners(const std::vector<std::string>& listening, const char* tls) {
    const ServerSettings& settings = serverSettings();
    const std::string profile = platform::profileDisplayName(settings.iniPath);
    const std::size_t users = listUsers(settings.iniPath).size();
    for (const std::string& where : listening)
        announce("listening on " + where + ", " + tls + ", profile " + oneLine(profile) + " with " +
                 std::to_string(users) + (users == 1 ? " user" : " users") + "\r\n");
}

const char* tlsWords(ControlStart start) {
    if (start == ControlStart::implicitTls) return "implicit TLS";
    switch (serverSettings().tls.mode) {
        case TlsMode::off: return "no TLS";
        case TlsMode::optional: return "TLS optional";
        case TlsMode::required: return "TLS required";
    }
    return "no TLS";
}

// A profile that is not there, or holds no user, lets nobody in: said at start (and with
// --strict-start the start is refused). Empty when the profile has a user.
std::string emptyProfileProblem(const std::string& profilePath) {
    if (!platform::isSharedProfile(profilePath) && !platform::fileExists(profilePath))
        return "the profile " + profilePath + " does not exist: no user can log in (velmadm add makes one)";
    if (listUsers(profilePath).empty())
        return "the profile " + platform::profileDisplayName(profilePath) + " holds no user: no one can log in";
    return {};
}

// Once at start: the profile holds every password hash, and the administrator may not know
// that others can read it. Its mode is left as it is.
void warnIfProfileReadable(const std::string& profilePath) {
    if (platform::isSharedProfile(profilePath)) return;
    const auto mode = platform::readableByOthers(profilePath);
    if (!mode) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", *mode);
    const std::string line = "Warning: the profile " + profilePath + " can be read by other users (mode " + octal +
                             "); it holds the password hashes: chmod 600 makes it private";
    writeCommandLog(line + "\r\n");
    platform::consoleWriteError("velmorad: " + line + "\n");
}

void onUserCountChanged(MainState& state, bool& running) {
    const ServerSettings& settings = serverSettings();
    const std::uint32_t users = currentUserCount();
    state.title = statusTitle(settings.windowTitle, users);
    publishStatus(state.display, state.title);
    if (users != 0) return;
    if (settings.exitWhenIdle) {
        running = false;
        state.stopReason = "the handed connection ended";
    } else {
        platform::trimHeap();
    }
}

void onClientConnected(const MainState& state) {
    const ServerSettings& settings = serverSettings();
    if (settings.beepCount != 0) startBeepThread(settings.beepCount);
    if (state.soundLoaded) platform::playSoundFile(soundFilePath(settings.soundFile));
}

void onComeToFront(const MainState& state) {
    if (state.display.terminalTitle) platform::consoleWrite(state.title + "\n");
}

// Handles one message; false when the daemon is to end.
bool handleMessage(const Message& message, MainState& state, int& closeRequester) {
    bool running = true;
    switch (message.kind) {
        case MessageKind::userCountChanged: onUserCountChanged(state, running); break;
        case MessageKind::clientConnected: onClientConnected(state); break;
        case MessageKind::takeSocket: startConnectionThread(message.socket); break;
        case MessageKind::comeToFront: onComeToFront(state); break;
        case MessageKind::reopenLogs:
            reopenLogFiles();
            reloadTlsCertificate(serverSettings().tls);
            break;
        case MessageKind::close:
            state.exitCode = message.exitCode;
            if (message.reason) state.stopReason = message.reason;
            closeRequester = message.requester;
            return false;
    }
    answerRequest(message.requester);
    return running;
}

// Returns the control-socket client that asked for the close, if any.
int runMessageLoop(MainState& state) {
    int closeRequester = -1;
    while (handleMessage(waitMessage(), state, closeRequester)) {
    }
    return closeRequester;
}

void shutDown(MainState& state, int closeRequester) {
    const ServerSettings& settings = serverSettings();
    stopInstanceRequests(state.paths);
    if (state.soundLoaded) platform::unloadSoundLibrary();
    // A shared counter is counted up in the database with every connection; writing this
    // node's last number back would turn it back behind the other nodes' numbers.
    if (!platform::isSharedProfile(settings.iniPath)) writeSerialCounter(settings.iniPath, lastSerial());
    flushQuotaCounts();
    withdrawFarmSessions();
    if (!settings.metricsFile.empty()) writeMetricsFile(settings.metricsFile);
    withdrawStatus(state.display);
    // The port file goes with the listener that wrote it, so a stale port is never read.
    if (!state.options.portFile.empty() && state.options.handedSocket == -1) platform::removeFile(state.options.portFile);
    platform::notifyServiceManager("STOPPING=1");
    if (!state.stopReason.empty()) announce("stopped: " + state.stopReason + "\r\n");
    // The logs are left open for the process's end: a connection thread that is still
    // finishing writes its last line whole instead of into a closed or reused descriptor.
    releaseInstance();
    answerRequest(closeRequester);
}

// The plain port's listeners: on the sockets a service manager handed over (it holds the
// port: no bind here, and -p does not apply), or on those opened at start.
bool startPlainListeners(MainState& state, std::string& failure, std::vector<std::string>& listening) {
    if (state.options.activatedSockets.empty()) {
        if (!state.plainListeners.sockets.empty()) state.portSocket = state.plainListeners.sockets.front().get();
        return serveListeners(state.plainListeners, ControlStart::plain, failure, listening);
    }
    for (const int socket : state.options.activatedSockets) {
        if (!startListenerThreadOn(socket, ControlStart::plain)) {
            failure = "no listener thread";
            return false;
        }
        listening.push_back(platform::listeningText(socket) + " from the service manager");
    }
    return true;
}

// Bound before root is given up; a port that cannot be listened on is reported where it
// always was, once the logs and the banner are there.
void openListenSockets(MainState& state) {
    if (state.options.handedSocket != -1) return;
    if (state.options.activatedSockets.empty()) state.plainListeners = openListeners(state.options.listenPort);
    const std::uint16_t implicitPort = serverSettings().tls.implicitPort;
    if (implicitPort != 0) state.implicitListeners = openListeners(implicitPort);
}

bool startServing(MainState& state) {
    if (state.options.handedSocket != -1) {
        postMessage({MessageKind::takeSocket, state.options.handedSocket});
        return true;
    }
    const ServerSettings& settings = serverSettings();
    std::string failure;
    std::vector<std::string> plain, implicit;
    // An implicit TLS port is the daemon's own either way.
    const bool started =
        startPlainListeners(state, failure, plain) &&
        (settings.tls.implicitPort == 0 ||
         serveListeners(state.implicitListeners, ControlStart::implicitTls, failure, implicit));
    if (!started) {
        // The reason is named: "in use" and "permission denied" call for different remedies.
        reportFatal("Could not initialise FTP Port: " + failure + "\r\n");
        postMessage({MessageKind::close, -1, -1, 1, "it could not listen"});
        return false;
    }
    announceListeners(plain, tlsWords(ControlStart::plain));
    announceListeners(implicit, tlsWords(ControlStart::implicitTls));
    return true;
}

// Root is given up while the process is one thread (capabilities belong to each thread), after
// the listeners and the logs are open and before the event helper is forked, so its programs
// run as the account too. Empty when done (or nothing was asked), else why the start ends.
std::string giveUpRoot(const MainState& state) {
    if (!state.account) return {};
    // SECURITY: root and its capabilities end here, for the daemon and the programs its helper
    // starts. Guarded by test_sandbox.py::test_user_option_serves_without_root_or_capabilities.
    if (const std::string problem = platform::becomeAccount(*state.account); !problem.empty())
        return "cannot serve as " + state.account->name + ": " + problem;
    // The status, the request socket and the upload notes are made there from now on: a
    // directory the account cannot write is found out now, not at the first status change.
    if (!platform::directoryWritable(state.paths.runDirectory))
        return "the run directory " + state.paths.runDirectory + " is not writable for " + state.account->name;
    return {};
}

void announceConfinement(const MainState& state) {
    if (!state.account && platform::runningAsRoot())
        announce("Warning: serving as root: start with --user=NAME (or the packaged unit) to give root up after "
                 "start-up\r\n");
}

// The filter goes on last, when nothing of start-up is left to do; a filter that was asked for
// and cannot be had stops the start rather than serving unconfined unseen.
bool confine(const MainState& state) {
    // SECURITY: from here on a hijacked thread cannot run a program, fork, trace or open other
    // kinds of sockets. Guarded by
    // test_sandbox.py::test_forbidden_call_ends_the_process_and_the_kernel_names_it.
    const std::string problem = platform::enterSandbox(state.options.sandbox, serverSettings().commandLogFile.descriptor());
    if (problem.empty()) return true;
    reportFatal("Cannot install the system-call filter: " + problem + " (--sandbox=off serves without it)\r\n");
    postMessage({MessageKind::close, -1, -1, 1, "the system-call filter could not be installed"});
    return false;
}

int runFirstInstance(MainState& state) {
    ServerSettings& settings = settingsToFill();
    // Each session holds a descriptor: the soft limit (often 1,024) would cap the sessions far
    // below what the hard limit allows. One descriptor is kept back to answer clients past it.
    platform::raiseDescriptorLimit();
    platform::keepReserveDescriptor();
    // Passive ports are picked from the system's range, which cannot be read once confined.
    platform::readEphemeralPorts();
    // A daemon started for one handed socket ends when that connection does.
    if (state.options.handedSocket != -1) settings.exitWhenIdle = true;
    // What root may be needed for comes first: the logs (in a directory root owns, maybe) and
    // the listening ports (21 and the implicit TLS port are below 1024).
    openLogFiles(settings, state.options.commandLogPath, state.options.transferLogPath, state.options.userLogPath);
    openListenSockets(state);
    if (const std::string problem = giveUpRoot(state); !problem.empty()) {
        reportFatal("Not started: " + problem + "\r\n");
        releaseInstance();
        return 1;
    }
    // While the process is still one thread: from here on the daemon itself never forks or
    // runs a program.
    if (!startEventHelper(settings.events)) {
        platform::consoleWriteError("velmorad: cannot start the event helper process\n");
        return 1;
    }
    // Before any other thread exists, so every later thread inherits the blocked signals. A
    // second start starts no thread and keeps the default signal actions.
    platform::routeTerminationSignals([](const char* name) { postMessage({MessageKind::close, -1, -1, 0, name}); },
                                      [] { postMessage({MessageKind::reopenLogs}); });
    if (!startEventReports()) {
        platform::consoleWriteError("velmorad: cannot start the event helper's report thread\n");
        return 1;
    }
    platform::fixLargeAllocationBound();
    const std::string profileProblem = emptyProfileProblem(settings.iniPath);
    if (!profileProblem.empty() && state.options.strictStart) {
        reportFatal("Not started (--strict-start): " + profileProblem + "\r\n");
        releaseInstance();
        return 1;
    }
    state.display.statusFilePath = state.paths.statusPath;
    state.display.terminalTitle = platform::stdoutIsTerminal() && !state.options.objectWindow;
    state.title = settings.windowTitle;
    publishStatus(state.display, state.title);
    if (!acceptInstanceRequests(state.paths))
        platform::consoleWriteError("velmorad: cannot take requests on " + state.paths.socketPath + "\n");
    // Only the instance that holds the lock may take the notes of an earlier one's uploads.
    platform::setUploadJournal(state.paths.runDirectory + "/uploads");
    platform::removeStaleUploads();
    // A profile that cannot be read is named now, not first at a login that fails for it.
    reportProfileState(profileReadProblem(settings.iniPath));
    warnIfProfileReadable(settings.iniPath);
    prepareLoginCache();
    if (state.options.loadSound) state.soundLoaded = platform::loadSoundLibrary();
    int closeRequester = -1;
    if (initSockets(settings)) {
        if (!profileProblem.empty()) announce("Warning: " + profileProblem + "\r\n");
        announceConfinement(state);
        if (startServing(state)) {
            if (!settings.metricsFile.empty()) startMetricsWriter(settings.metricsFile);
            if (!startFarmRenewal()) announce("Warning: no thread renews the farm's session leases\r\n");
            // The port file and READY=1 say the daemon serves: only once it is confined.
            if (confine(state)) {
                writePortFile(state.portSocket, state.options.portFile);
                platform::notifyServiceManager("READY=1");
            }
        }
        closeRequester = runMessageLoop(state);
    } else {
        state.exitCode = 1;
    }
    shutDown(state, closeRequester);
    return state.exitCode;
}

// --user: the account is looked up while the password database can still be read as root,
// and the run directory is the account's.
bool findServingAccount(MainState& state) {
    if (state.options.user.empty()) return true;
    state.account = platform::findAccount(state.options.user);
    if (!state.account) {
        platform::consoleWriteError("velmorad: option --user: there is no user " + state.options.user + "\n");
        return false;
    }
    if (!platform::runningAsRoot() && state.account->uid != platform::currentUser()) {
        platform::consoleWriteError("velmorad: option --user=" + state.options.user + " needs a start as root\n");
        return false;
    }
    platform::setInstanceOwner(state.account->uid);
    return true;
}

}  // namespace

int runDaemon(int argc, char** argv) {
    ServerSettings& settings = settingsToFill();
    MainState state;
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (infoRequest(arguments)) {
        case InfoRequest::help: platform::consoleWrite(helpText(argv0)); return 0;
        case InfoRequest::version: platform::consoleWrite(versionText("velmorad")); return 0;
        case InfoRequest::none: break;
    }
    readNationalSettings(settings);
    applyDefaults(argv0, settings, state.options);
    readCommandLine(arguments, settings, state.options);
    if (const LongOptionResult result = readLongOptions(arguments, settings, state.options); !result.ok) {
        platform::consoleWriteError("velmorad: " + result.error + "\n");
        return kUsageExitCode;
    }
    if (settings.classicDialect && !settings.greeting.empty()) {
        platform::consoleWriteError("velmorad: --classic keeps its own greeting: leave out --greeting\n");
        return kUsageExitCode;
    }
    // Before the run directory is named: with --user it is the account's.
    if (!findServingAccount(state)) return kUsageExitCode;
    // A close request with nothing to close starts nothing (the classic dialect starts a
    // daemon, as it always did).
    if (state.options.quitRequest && state.options.handedSocket == -1 && !settings.classicDialect) {
        if (const std::string idle = runDirectoryWithoutInstance(); !idle.empty()) {
            platform::consoleWriteError("velmorad: no velmorad is running in " + idle + "\n");
            return 1;
        }
    }
    if (const TlsSetupResult tls = setUpTls(settings.tls, settings.classicDialect); tls.exitCode != 0) {
        platform::consoleWriteError("velmorad: " + tls.error + "\n");
        return tls.exitCode;
    }
    // New files and directories of the served tree get this mask; the daemon's own files
    // have fixed modes of their own.
    platform::setFileModeMask(state.options.fileModeMask);
    state.options.activatedSockets = platform::takeActivatedSockets();
    startSerialsAfter(state.options.serialReset ? 0 : readSerialCounter(settings.iniPath));
    state.paths = instancePaths();
    switch (claimInstance(state.paths)) {
        case InstanceRole::first: return runFirstInstance(state);
        case InstanceRole::second: return sendToRunningInstance(state.paths, state.options);
        case InstanceRole::noRunDirectory: break;
    }
    if (!state.paths.problem.empty())
        platform::consoleWriteError("velmorad: cannot use the run directory " + state.paths.runDirectory + ": " +
                                    state.paths.problem + "\n");
    else
        platform::consoleWriteError("velmorad: cannot use the lock file " + state.paths.lockPath + "\n");
    return 1;
}

}  // namespace velmora
