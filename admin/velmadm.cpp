// velmadm: user administration from the command line for servers without a desktop. Every
// change is saved as the editor saves it and the text user file is rewritten afterwards.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/user_changes.h"
#include "admin/user_json.h"
#include "common/disk_usage.h"
#include "common/profile.h"
#include "common/program_info.h"
#include "common/text_user_file.h"
#include "editor/editor_paths.h"
#include "platform/console.h"
#include "platform/farm_store.h"
#include "platform/files.h"
#include "platform/instance_socket.h"
#include "platform/json_line.h"
#include "platform/name_order.h"
#include "platform/privileges.h"
#include "platform/profile_store.h"
#include "platform/small_files.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace {

using namespace velmora;

// Exit codes: what a script can tell apart.
constexpr int kDone = 0;
constexpr int kRefused = 1;      // unknown user, user exists, bad value, passwords differ
constexpr int kUsage = 2;        // unknown command or option, arguments missing
constexpr int kStoreFailed = 3;  // the profile or the text user file cannot be used

constexpr std::size_t kPasswordMax = 127;

constexpr const char* kUsageText =
    "usage: velmadm [options] COMMAND [arguments] [options]\n"
    "options: -I<profile> -T<text file> --json --password-stdin --force (before or after the command;\n"
    "         \"--\" ends them), --help, --version\n"
    "  list                      the users, sorted\n"
    "  show NAME                 one user's keys\n"
    "  add NAME [key=value...]   a new user (asks for its password unless pass= is given)\n"
    "  copy FROM TO              a new user with FROM's values\n"
    "  set NAME key=value...     change keys: pass=none|guest users=N lm= rt= rd= rd^= wd= wd^= ud= ud^=\n"
    "  passwd NAME               set the password (from the terminal, or --password-stdin)\n"
    "  delete NAME               remove the user\n"
    "  export                    rewrite the text user file\n"
    "  hash                      the hash new passwords get: yescrypt or des\n"
    "  set-hash des|yescrypt     choose it for every program that sets a password\n"
    "  quota NAME                the user's quota limits (qb, qf) and usage\n"
    "  quota-scan NAME|--all     recount the usage from the disk (every user with a limit: --all)\n"
    "  sessions                  the sessions of the running daemon (its run directory), or with a\n"
    "                            PostgreSQL profile (-Ipostgresql://...) those of every node\n"
    "  kick SERIAL|--user NAME   end a session, or every session of a user\n"
    "--force saves a list stored longer than 4095 characters cut to that length.\n";

struct Invocation {
    EditorPaths paths;
    bool json = false;
    bool passwordStdin = false;
    bool force = false;  // a list read cut may be saved cut
    bool all = false;    // quota-scan: every user with a quota
    bool byUser = false; // kick: the argument is a user name
    std::vector<std::string> words;  // the command and its arguments
};

int fail(int code, const std::string& text) {
    platform::consoleWriteError("velmadm: " + text + "\n");
    return code;
}

int usage(const std::string& text) {
    platform::consoleWriteError("velmadm: " + text + "\n" + kUsageText);
    return kUsage;
}

// What --help adds to the usage: where the files are when no option names them.
std::string helpText(const EditorPaths& defaults) {
    return std::string(kUsageText) + "default profile:   " + defaults.profile + " (or $VELMORAD_PROFILE)\n" +
           "default text file: " + defaults.text + " (or $VELMORAD_TEXTFILE)\n" +
           "exit codes: 0 done, 1 refused, 2 usage, 3 the profile or text file cannot be used\n";
}

// Options may stand before or after the command and its arguments, as with getopt; "--"
// ends them, so a word beginning with "-" can still be a name. -I and -T follow the
// editor's rules.
bool readInvocation(int argc, char** argv, const EditorPaths& defaults, Invocation& invocation, std::string& error) {
    std::vector<std::string> pathOptions;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            invocation.words.push_back(arg);
            continue;
        }
        if (arg == "--") optionsEnded = true;
        else if (arg == "--json") invocation.json = true;
        else if (arg == "--password-stdin") invocation.passwordStdin = true;
        else if (arg == "--force") invocation.force = true;
        else if (arg == "--all") invocation.all = true;
        else if (arg == "--user") invocation.byUser = true;
        else if (std::string("IiTt").find(arg[1]) != std::string::npos) pathOptions.push_back(arg);
        else { error = "unknown option " + arg; return false; }
    }
    invocation.paths = editorPathsFromCommandLine(pathOptions, defaults);
    return true;
}

// The password, typed twice on a terminal or read once from standard input, as the hash the
// profile chooses.
std::string readPasswordHash(const Invocation& invocation, std::string& error) {
    std::string password, verification;
    bool overflowed = false;
    if (invocation.passwordStdin) {
        if (!platform::consoleReadLine(password, kPasswordMax, overflowed)) error = "no password on standard input";
    } else if (!platform::stdinIsTerminal()) {
        error = "standard input is no terminal; give the password with --password-stdin";
    } else {
        platform::consoleReadSecret("Password: ", password, '*', kPasswordMax, overflowed);
        if (!overflowed) platform::consoleReadSecret("\nVerify  : ", verification, '*', kPasswordMax, overflowed);
        platform::consoleWrite("\n");
        if (!overflowed && password != verification) error = "the passwords are different; nothing was changed";
    }
    if (error.empty() && overflowed) error = "the password is longer than 127 characters";
    if (error.empty() && password.empty()) error = "the password is empty; give pass=none for a user without one";
    if (!error.empty()) return {};
    std::string hash = hashForProfile(invocation.paths.profile, password);
    if (hash.empty()) error = "the password could not be hashed";
    return hash;
}

UserRecord asRead(const StoredUser& stored, const std::string& name) {
    UserRecord record = recordOf(stored);
    record.name = name;
    asEditorCollects(record);
    return record;
}

UserRecord loaded(const Invocation& invocation, const std::string& name) {
    return asRead(readStoredUser(invocation.paths.profile, name).value_or(StoredUser()), name);
}

// A user read once, as stored then: the record a command changes, and what its save
// compares with.
struct ReadUser {
    StoredUser stored;
    UserRecord record;
};

// The user as stored now; kDone, or the code of the failure already reported.
int readUser(const Invocation& invocation, const std::string& name, ReadUser& user) {
    std::string failure;
    auto stored = readStoredUser(invocation.paths.profile, name, &failure);
    if (!stored)
        return fail(kStoreFailed, "cannot read the profile " + platform::profileDisplayName(invocation.paths.profile) +
                                      ": " + failure);
    if (stored->empty()) return fail(kRefused, "no user \"" + name + "\"");
    user.record = asRead(*stored, name);
    user.stored = std::move(*stored);
    return kDone;
}

// A list stored longer than every program reads would be saved cut: refused unless --force.
// Lists the command replaces (`replaced` holds their keys) lose nothing.
int refuseCutLists(const Invocation& invocation, const ReadUser& user, const std::vector<std::string>& replaced) {
    if (invocation.force) return kDone;
    for (const ListKey& list : kListKeys) {
        const auto length = cutLength(user.stored, list.key);
        if (!length || std::find(replaced.begin(), replaced.end(), list.key) != replaced.end()) continue;
        return fail(kRefused, std::string(list.key) + ": the stored list holds " + std::to_string(*length) +
                                  " characters, more than the " + std::to_string(platform::kProfileValueMax) +
                                  " every program reads; saving would cut off the last " +
                                  std::to_string(*length - platform::kProfileValueMax) +
                                  ". Nothing was changed; give --force to save it cut");
    }
    return kDone;
}

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key;
    return text;
}

// Rewrites the text user file; on failure says so after `done` ("the change is saved, but "),
// with the reason.
int exportText(const Invocation& invocation, const std::string& done) {
    std::string failure;
    if (writeTextUserFile(invocation.paths.profile, invocation.paths.text, RootLines::include, &failure)) return kDone;
    return fail(kStoreFailed, done + "the text user file " + invocation.paths.text + " could not be written: " + failure);
}

// What a checked change found; kDone when it was made.
int checkedOutcome(const Invocation& invocation, const std::string& name, const StoredUser& expected,
                   const CheckedChange& change) {
    const std::string profile = platform::profileDisplayName(invocation.paths.profile);
    switch (change.result) {
        case CheckedResult::done: return kDone;
        case CheckedResult::changed:
            if (expected.empty()) return fail(kRefused, "user \"" + name + "\" already exists");
            return fail(kRefused, "user \"" + name + "\" was changed by another program meanwhile (" +
                                      joined(changedKeys(expected, change.now)) + "); nothing was changed");
        case CheckedResult::deleted:
            return fail(kRefused, "user \"" + name + "\" was deleted by another program meanwhile; nothing was changed");
        case CheckedResult::failed: break;
    }
    return fail(kStoreFailed, "user \"" + name + "\" could not be saved to " + profile + ": " + change.failure);
}

// Saves as the editor's Save does: every key in its order, then the text user file; the
// save only lands while the user is still stored as `expected` (empty: while there is none).
int save(const Invocation& invocation, const UserRecord& record, const StoredUser& expected) {
    if (auto problem = saveProblem(record)) return fail(kRefused, *problem);
    const CheckedChange change =
        saveUserEntryIfUnchanged(invocation.paths.profile, record.name, toProfileEntry(record), expected);
    if (int code = checkedOutcome(invocation, record.name, expected, change)) return code;
    return exportText(invocation, "the change is saved, but ");
}

std::optional<std::string> applyAll(UserRecord& record, const std::vector<std::string>& changes) {
    for (const auto& change : changes)
        if (auto error = applyChange(record, change)) return error;
    return std::nullopt;
}

int needNewName(const Invocation& invocation, const std::string& name) {
    if (auto problem = nameProblem(name)) return fail(kRefused, *problem);
    if (userExists(invocation.paths.profile, name)) return fail(kRefused, "user \"" + name + "\" already exists");
    if (name.size() > kDaemonNameMax)
        platform::consoleWriteError("velmadm: note: the daemon finds names of up to 18 characters only\n");
    return kDone;
}

int listCommand(const Invocation& invocation) {
    std::vector<std::string> names = listUsers(invocation.paths.profile);
    platform::sortNames(names);  // the editor's order
    std::string out;
    if (invocation.json) {
        out = "[";
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\n " : "") + userJson(loaded(invocation, names[i]));
        out += "]\n";
    } else {
        for (const auto& name : names) out += name + "\n";
    }
    platform::consoleWrite(out);
    return kDone;
}

int showCommand(const Invocation& invocation, const std::string& name) {
    ReadUser user;
    if (int code = readUser(invocation, name, user)) return code;
    platform::consoleWrite(invocation.json ? userJson(user.record) + "\n" : userLines(user.record));
    return kDone;
}

int addCommand(const Invocation& invocation, const std::string& name, const std::vector<std::string>& changes) {
    if (int code = needNewName(invocation, name)) return code;
    UserRecord record;
    record.name = name;
    if (auto error = applyAll(record, changes)) return fail(kRefused, *error);
    if (!setsPasswordKey(changes)) {
        // SECURITY: a new user gets a password unless pass= says otherwise, so it is never
        // open to anyone between two commands. Guarded by
        // test_velmadm.py::test_every_command_keeps_the_editors_keys_and_text_file.
        std::string error;
        record.passwordText = readPasswordHash(invocation, error);
        if (!error.empty()) return fail(kRefused, error);
        record.password = PasswordState::text;
    }
    if (writesNothing(record))
        return fail(kRefused, "user \"" + name + "\" would have no key and so not exist; give at least one value");
    return save(invocation, record, {});
}

int copyCommand(const Invocation& invocation, const std::string& from, const std::string& to) {
    ReadUser user;
    if (int code = readUser(invocation, from, user)) return code;
    if (int code = needNewName(invocation, to)) return code;
    if (int code = refuseCutLists(invocation, user, {})) return code;
    user.record.name = to;
    return save(invocation, user.record, {});
}

// The keys that "key=value" arguments name.
std::vector<std::string> keysOf(const std::vector<std::string>& changes) {
    std::vector<std::string> keys;
    for (const auto& change : changes) keys.push_back(change.substr(0, change.find('=')));
    return keys;
}

int setCommand(const Invocation& invocation, const std::string& name, const std::vector<std::string>& changes) {
    if (changes.empty()) return usage("set needs at least one key=value");
    ReadUser user;
    if (int code = readUser(invocation, name, user)) return code;
    if (auto error = applyAll(user.record, changes)) return fail(kRefused, *error);
    if (writesNothing(user.record))
        return fail(kRefused, "user \"" + name + "\" would be left without any key, which deletes it; use delete");
    if (int code = refuseCutLists(invocation, user, keysOf(changes))) return code;
    return save(invocation, user.record, user.stored);
}

// The user is read before the password is asked for: a change another program makes while
// it is typed is not overwritten.
int passwdCommand(const Invocation& invocation, const std::string& name) {
    ReadUser user;
    if (int code = readUser(invocation, name, user)) return code;
    if (int code = refuseCutLists(invocation, user, {})) return code;
    std::string error;
    const std::string hash = readPasswordHash(invocation, error);
    if (!error.empty()) return fail(kRefused, error);
    user.record.password = PasswordState::text;
    user.record.passwordText = hash;
    return save(invocation, user.record, user.stored);
}

int deleteCommand(const Invocation& invocation, const std::string& name) {
    ReadUser user;
    if (int code = readUser(invocation, name, user)) return code;
    const CheckedChange change = deleteUserIfUnchanged(invocation.paths.profile, name, user.stored);
    if (change.result == CheckedResult::failed)
        return fail(kStoreFailed, "user \"" + name + "\" could not be deleted from " +
                                          platform::profileDisplayName(invocation.paths.profile) + ": " + change.failure);
    if (int code = checkedOutcome(invocation, name, user.stored, change)) return code;
    // Unlike the editor, which leaves a deleted user in the text file until the next save,
    // every change here leaves the text file true to the profile.
    return exportText(invocation, "the user is deleted, but ");
}

int exportCommand(const Invocation& invocation) {
    return exportText(invocation, "");
}

int hashCommand(const Invocation& invocation) {
    platform::consoleWrite(std::string(hashChoiceName(readHashChoice(invocation.paths.profile))) + "\n");
    return kDone;
}

// Stored passwords keep their hash: the choice is for the passwords set from now on.
int setHashCommand(const Invocation& invocation, const std::string& name) {
    if (name != kHashChoiceDes && name != kHashChoiceYescrypt)
        return fail(kRefused, "set-hash takes des or yescrypt, not \"" + name + "\"");
    if (!writeHashChoice(invocation.paths.profile, hashChoiceOf(name)))
        return fail(kStoreFailed, "the choice could not be saved to " +
                                      platform::profileDisplayName(invocation.paths.profile));
    return kDone;
}

platform::JsonField limitField(const char* name, const std::optional<std::string>& limit) {
    if (limitValue(limit) == 0) return {name, {}, platform::JsonKind::absent};
    return {name, std::to_string(limitValue(limit)), platform::JsonKind::number};
}

std::string limitText(const std::optional<std::string>& limit) {
    return limit && limitValue(limit) != 0 ? std::to_string(limitValue(limit)) : std::string("no limit");
}

int quotaCommand(const Invocation& invocation, const std::string& name) {
    ReadUser user;
    if (int code = readUser(invocation, name, user)) return code;
    std::string failure;
    const auto usage = readUsage(invocation.paths.profile, name, &failure);
    if (!usage)
        return fail(kStoreFailed, "cannot read the usage from " + platform::profileDisplayName(invocation.paths.profile) +
                                      ": " + failure);
    const UserRecord& record = user.record;
    if (invocation.json) {
        using platform::JsonKind;
        platform::consoleWrite(platform::jsonLine({{"name", name, JsonKind::text},
                                                   {"bytes", std::to_string(usage->bytes), JsonKind::number},
                                                   limitField("qb", record.quotaBytes),
                                                   {"files", std::to_string(usage->files), JsonKind::number},
                                                   limitField("qf", record.quotaFiles),
                                                   {"consistency", "eventual", JsonKind::text}}) +
                               "\n");
        return kDone;
    }
    platform::consoleWrite("bytes: " + std::to_string(usage->bytes) + " of " + limitText(record.quotaBytes) + "\n" +
                           "files: " + std::to_string(usage->files) + " of " + limitText(record.quotaFiles) + "\n" +
                           "(counted by the daemons as they go, eventually consistent across nodes; "
                           "velmadm quota-scan " + name + " recounts from the disk)\n");
    return kDone;
}

int scanOne(const Invocation& invocation, const std::string& name) {
    DiskUsage usage;
    std::string failure;
    if (!rescanUsage(invocation.paths.profile, name, usage, failure)) return fail(kRefused, failure);
    platform::consoleWrite(name + ": " + std::to_string(usage.bytes) + " bytes, " + std::to_string(usage.files) +
                           " files\n");
    return kDone;
}

// --all recounts the users the daemon counts: those with a limit.
int quotaScanCommand(const Invocation& invocation, const std::vector<std::string>& names) {
    if (invocation.all == !names.empty()) return usage("quota-scan takes one NAME or --all");
    if (!invocation.all) return scanOne(invocation, names.front());
    std::vector<std::string> users = listUsers(invocation.paths.profile);
    platform::sortNames(users);
    int worst = kDone;
    for (const auto& name : users) {
        const UserRecord record = loaded(invocation, name);
        if (limitValue(record.quotaBytes) == 0 && limitValue(record.quotaFiles) == 0) continue;
        worst = std::max(worst, scanOne(invocation, name));
    }
    return worst;
}

constexpr std::uint32_t kDaemonAnswerMs = 10000;
constexpr std::size_t kSessionsTextMax = 64 * 1024 * 1024;
constexpr char kSessionsRequest = 'l';
constexpr char kKickRequest = 'x';

// The packaged service's run directory, tried when the one of this account has no daemon.
constexpr const char* kServiceRunDirectory = "/run/velmorad";

// The running daemon's control socket, in the run directory the daemon of this account uses
// (VELMORAD_RUNDIR, XDG_RUNTIME_DIR or the private one in /tmp), else the packaged
// service's; -1 after saying why not.
int connectDaemon() {
    const std::string path = platform::runDirectory(platform::RunDirectoryUse::lookOnly).path + "/velmorad.sock";
    int fd = platform::connectControlSocket(path);
    std::string reached = path;
    const char* chosen = std::getenv("VELMORAD_RUNDIR");
    if (fd < 0 && !(chosen && *chosen)) {
        reached = std::string(kServiceRunDirectory) + "/velmorad.sock";
        fd = platform::connectControlSocket(reached);
    }
    if (fd < 0) {
        fail(kStoreFailed, "no daemon answers on " + path + " (set VELMORAD_RUNDIR to the daemon's run directory)");
        return -1;
    }
    // A socket planted in the run directory is not the daemon: only one served by this
    // account or root is asked (and believed); root asks the service's account too.
    if (!platform::peerIsTrusted(fd) && !platform::runningAsRoot()) {
        platform::closeSocket(fd);
        fail(kStoreFailed, reached + " is served by another user");
        return -1;
    }
    return fd;
}

// One request and the daemon's whole answer; kDone or the failure reported.
int askDaemon(char request, const std::string& line, std::string& answer) {
    const int fd = connectDaemon();
    if (fd < 0) return kStoreFailed;
    const platform::UniqueFd owner(fd);
    if (!platform::sendRequest(fd, request, -1) || (!line.empty() && !platform::sendText(fd, line + "\n")) ||
        !platform::receiveText(fd, answer, kSessionsTextMax, kDaemonAnswerMs))
        return fail(kStoreFailed, "the daemon did not answer");
    return kDone;
}

std::string fieldText(const std::vector<platform::JsonField>& fields, const std::string& name) {
    for (const auto& field : fields)
        if (field.name == name) return field.kind == platform::JsonKind::absent ? std::string("-") : field.value;
    return "-";
}

std::string column(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + " ";
}

// The farm's sessions as the daemon's answer reads: a JSON array, one object per line, each
// with the node that serves it.
std::string farmSessionsJson(const std::vector<platform::farm::ListedSession>& listed) {
    using platform::JsonKind;
    const auto text = [](const char* name, const std::string& value) {
        return value.empty() ? platform::JsonField {name, {}, JsonKind::absent}
                             : platform::JsonField {name, value, JsonKind::text};
    };
    std::string json = "[";
    for (const auto& [node, s] : listed) {
        std::vector<platform::JsonField> fields = {
            {"node", node, JsonKind::text},
            {"serial", std::to_string(s.serial), JsonKind::number},
            text("user", s.user),
            {"peer", s.peer, JsonKind::text},
            {"since", std::to_string(s.sinceSeconds), JsonKind::number},
            {"idle", std::to_string(s.idleSeconds), JsonKind::number},
            text("command", s.command),
            {"tls", s.tls ? "true" : "false", JsonKind::boolean},
        };
        if (s.transferring) {
            fields.push_back({"transfer_bytes", std::to_string(s.transferBytes), JsonKind::number});
            fields.push_back({"transfer_seconds", std::to_string(s.transferMs / 1000), JsonKind::number});
            fields.push_back({"transfer_rate",
                              std::to_string(s.transferMs > 0 ? s.transferBytes * 1000 / s.transferMs : 0),
                              JsonKind::number});
        }
        json += (json.size() > 1 ? ",\n" : "") + platform::jsonLine(fields);
    }
    return json + "]\n";
}

// With a farm's profile the sessions of every node come from the database, as of each
// node's last renewal; else the running daemon of this machine answers.
int sessionsAnswer(const Invocation& invocation, std::string& answer) {
    const std::string& profile = invocation.paths.profile;
    if (!platform::isSharedProfile(profile)) return askDaemon(kSessionsRequest, {}, answer);
    std::string error;
    const auto listed = platform::farm::listSessions(profile, error);
    if (!listed)
        return fail(kStoreFailed, "cannot read the sessions from " + platform::profileDisplayName(profile) + ": " + error);
    answer = farmSessionsJson(*listed);
    return kDone;
}

int sessionsCommand(const Invocation& invocation) {
    std::string answer;
    if (int code = sessionsAnswer(invocation, answer)) return code;
    const bool farm = platform::isSharedProfile(invocation.paths.profile);
    if (invocation.json) {
        platform::consoleWrite(answer);
        return kDone;
    }
    const auto sessions = platform::parseJsonObjects(answer);
    if (!sessions) return fail(kStoreFailed, "the daemon's answer is no list of sessions");
    std::string out = (farm ? column("NODE", 24) : std::string()) + column("SERIAL", 8) + column("USER", 18) + column("PEER", 39) + column("IDLE", 6) +
                      column("COMMAND", 7) + column("TLS", 3) + "TRANSFER\n";
    for (const auto& session : *sessions) {
        const std::string bytes = fieldText(session, "transfer_bytes");
        const std::string transfer = bytes == "-" ? "-" : bytes + " bytes, " + fieldText(session, "transfer_rate") + " B/s";
        out += (farm ? column(fieldText(session, "node"), 24) : std::string()) + column(fieldText(session, "serial"), 8) + column(fieldText(session, "user"), 18) +
               column(fieldText(session, "peer"), 39) + column(fieldText(session, "idle") + "s", 6) +
               column(fieldText(session, "command"), 7) + column(fieldText(session, "tls") == "true" ? "yes" : "no", 3) +
               transfer + "\n";
    }
    platform::consoleWrite(out);
    return kDone;
}

// A farm's sessions are ended by their own nodes: the request is written to the database and
// each node acts on its own at its next renewal.
int farmKick(const Invocation& invocation, const std::string& target) {
    const std::string& profile = invocation.paths.profile;
    std::string error;
    std::optional<std::size_t> asked;
    if (invocation.byUser) {
        asked = platform::farm::requestKickUser(profile, target, error);
    } else {
        const unsigned long long serial = std::strtoull(target.c_str(), nullptr, 10);
        if (target.size() > 10 || serial > UINT32_MAX) return fail(kRefused, "no session " + target);
        asked = platform::farm::requestKickSerial(profile, static_cast<std::uint32_t>(serial), error);
    }
    if (!asked) return fail(kStoreFailed, "cannot ask for the end in " + platform::profileDisplayName(profile) + ": " + error);
    if (*asked == 0) return fail(kRefused, invocation.byUser ? "no session of " + target : "no session " + target);
    platform::consoleWrite(std::to_string(*asked) + (*asked == 1 ? " session" : " sessions") +
                           " to be ended by its node within seconds\n");
    return kDone;
}

int kickCommand(const Invocation& invocation, const std::string& target) {
    if (!invocation.byUser && (target.empty() || target.find_first_not_of("0123456789") != std::string::npos))
        return usage("kick takes a serial number or --user NAME");
    const std::string& profile = invocation.paths.profile;
    if (platform::isSharedProfile(profile)) return farmKick(invocation, target);
    std::string answer;
    if (int code = askDaemon(kKickRequest, (invocation.byUser ? "user " : "serial ") + target, answer)) return code;
    const unsigned long ended = std::strtoul(answer.c_str(), nullptr, 10);
    if (ended == 0)
        return fail(kRefused, invocation.byUser ? "no session of " + target : "no session " + target);
    platform::consoleWrite(std::to_string(ended) + (ended == 1 ? " session ended\n" : " sessions ended\n"));
    return kDone;
}

// The export cuts its file first: written onto the profile, or onto any other SQLite
// database, it would destroy every entry.
bool isDatabase(const std::string& path) {
    static constexpr char kSqliteHeader[] = "SQLite format 3";  // 16 bytes with the NUL
    std::string head;
    return platform::readFileHead(path, sizeof kSqliteHeader, head) &&
           head == std::string(kSqliteHeader, sizeof kSqliteHeader);
}

// Checks made before any command touches a file.
int checkFiles(const Invocation& invocation) {
    const std::string& command = invocation.words.front();
    // Opening a profile that is not there creates it: only add may do that.
    const std::string& profile = invocation.paths.profile;
    if (command != "add" && !platform::isSharedProfile(profile) && !platform::fileExists(profile))
        return fail(kStoreFailed, "there is no profile " + profile);
    if (const std::string refusal = newFileRefusal(profile); !refusal.empty()) return fail(kStoreFailed, refusal);
    const bool writesText = command != "list" && command != "show" && command != "hash" && command != "set-hash" &&
                            command != "quota" && command != "quota-scan";
    if (const std::string refusal = writesText ? newFileRefusal(invocation.paths.text) : std::string();
        !refusal.empty())
        return fail(kStoreFailed, refusal);
    if (writesText && isDatabase(invocation.paths.text))
        return fail(kStoreFailed, "the text user file " + invocation.paths.text +
                                      " is a database (the profile?); it is not overwritten");
    if (!profileOpens(invocation.paths.profile))
        return fail(kStoreFailed, "cannot open the profile " + platform::profileDisplayName(profile));
    return kDone;
}

int run(const Invocation& invocation) {
    const std::vector<std::string>& w = invocation.words;
    if (w.empty()) return usage("no command given");
    const std::string& command = w[0];
    const std::vector<std::string> rest(w.begin() + 1, w.end());
    // The running daemon's own view: no profile needed.
    if (command == "sessions" && rest.empty()) return sessionsCommand(invocation);
    if (command == "kick" && rest.size() == 1) return kickCommand(invocation, rest[0]);
    if (command == "sessions" || command == "kick") return usage("wrong number of arguments for " + command);
    if (int code = checkFiles(invocation)) return code;
    const auto arity = [&](std::size_t n) { return rest.size() == n; };
    if (command == "list" && arity(0)) return listCommand(invocation);
    if (command == "export" && arity(0)) return exportCommand(invocation);
    if (command == "hash" && arity(0)) return hashCommand(invocation);
    if (command == "set-hash" && arity(1)) return setHashCommand(invocation, rest[0]);
    if (command == "show" && arity(1)) return showCommand(invocation, rest[0]);
    if (command == "quota" && arity(1)) return quotaCommand(invocation, rest[0]);
    if (command == "quota-scan") return quotaScanCommand(invocation, rest);
    if (command == "passwd" && arity(1)) return passwdCommand(invocation, rest[0]);
    if (command == "delete" && arity(1)) return deleteCommand(invocation, rest[0]);
    if (command == "copy" && arity(2)) return copyCommand(invocation, rest[0], rest[1]);
    if (command == "add" && !rest.empty()) return addCommand(invocation, rest[0], {rest.begin() + 1, rest.end()});
    if (command == "set" && !rest.empty()) return setCommand(invocation, rest[0], {rest.begin() + 1, rest.end()});
    for (const char* known : {"list", "export", "hash", "set-hash", "show", "passwd", "delete", "copy", "add", "set",
                              "quota"})
        if (command == known) return usage("wrong number of arguments for " + command);
    return usage("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    Invocation invocation;
    std::string error;
    const EditorPaths defaults = defaultEditorPaths(argv[0]);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (argc > 1 && std::string(argv[1]) == "-h") {
        platform::consoleWrite(helpText(defaults));
        return kDone;
    }
    switch (infoRequest(arguments)) {
        case InfoRequest::help: platform::consoleWrite(helpText(defaults)); return kDone;
        case InfoRequest::version: platform::consoleWrite(versionText("velmadm")); return kDone;
        case InfoRequest::none: break;
    }
    if (!readInvocation(argc, argv, defaults, invocation, error)) return usage(error);
    return run(invocation);
}
