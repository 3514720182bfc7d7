// The directory of the running program, where its default files lie in a source build.
#include "platform/program_dir.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// A packaged build names its places (CMake's VELMORA_FILES_DIR and VELMORA_LOG_DIR); a
// source build leaves them empty and keeps everything beside the executable.
#ifndef VELMORA_FILES_DIR
#define VELMORA_FILES_DIR ""
#endif
#ifndef VELMORA_LOG_DIR
#define VELMORA_LOG_DIR ""
#endif

namespace platform {

namespace {

// Directories of the system's programs, after links are resolved (/bin is /usr/bin on a
// merged /usr).
constexpr std::array<std::string_view, 9> kProgramDirectories = {
    "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/libexec",
    "/usr/local/games"};

// Falls back to "/" when getcwd fails, so programDirectory still gets an absolute base.
std::string currentDirectory() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
    return buffer;
}

std::string runningExecutable() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

// A bare name or a null argv0 says nothing about the directory, so /proc/self/exe is asked
// instead.
std::string programDirectory(const char* argv0) {
    std::string path = (argv0 && std::string(argv0).find('/') != std::string::npos) ? argv0
                                                                                     : runningExecutable();
    const auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A relative result is joined to the working directory at the time of the call, so a chdir in
    // between changes the answer: "bin/x" started in /srv gives "/srv/bin/". If readlink failed,
    // dir is empty and the working directory itself is used.
    if (dir.empty() || dir.front() != '/') dir = currentDirectory() + "/" + dir;
    return withSlash(dir);
}

std::string defaultFilesDirectory(const char* argv0) {
    const std::string configured = VELMORA_FILES_DIR;
    return configured.empty() ? programDirectory(argv0) : withSlash(configured);
}

std::string defaultLogDirectory(const char* argv0) {
    // With only VELMORA_FILES_DIR configured, the logs go there too.
    const std::string configured = VELMORA_LOG_DIR;
    return configured.empty() ? defaultFilesDirectory(argv0) : withSlash(configured);
}

std::string defaultFilePath(const char* argv0, const char* variable, const std::string& name) {
    const char* value = std::getenv(variable);
    // The variable's value is returned as it stands, so a relative path stays relative.
    if (value && *value) return value;
    return defaultFilesDirectory(argv0) + name;
}

std::string parentDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // The root keeps its slash: "/x" gives "/", while "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool directoryExists(const std::string& path) {
    // stat follows links, so a link to a directory counts; any failure of stat gives false.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string placeRefusal(const std::string& path) {
    const std::string dir = parentDirectory(path);
    char resolved[PATH_MAX];
    // Links and ".." are resolved before comparing, so "/usr/bin/../bin/f" is refused as /usr/bin.
    // A directory that cannot be resolved brings no refusal.
    if (::realpath(dir.c_str(), resolved) == nullptr) return {};
    for (const std::string_view programs : kProgramDirectories) {
        // The whole path must match, so directories below a listed one are not refused.
        if (programs == resolved)
            return "will not create " + path + " in " + dir +
                   ", a directory of programs; name another place (-I, -T, VELMORAD_PROFILE, VELMORAD_TEXTFILE)";
    }
    return {};
}

}  // namespace platform
