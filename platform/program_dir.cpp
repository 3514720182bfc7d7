// The directory of the running program, where its default files lie.
#include "platform/program_dir.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {

std::string currentDirectory() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
    return buffer;
}

std::string runningExecutable() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string programDirectory(const char* argv0) {
    std::string path = (argv0 && std::string(argv0).find('/') != std::string::npos) ? argv0
                                                                                     : runningExecutable();
    const auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (dir.empty() || dir.front() != '/') dir = currentDirectory() + "/" + dir;
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace platform
