// Host paths with their symbolic links resolved, to keep file access inside a directory.
#include "platform/host_path.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

namespace {

std::optional<std::string> realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

bool existsUnresolved(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> canonicalHostPath(const std::string& hostPath) {
    if (hostPath.empty() || hostPath.front() != '/' || hostPath.find('\0') != std::string::npos)
        return std::nullopt;
    std::string existing = hostPath;
    std::string missing;
    for (;;) {
        if (auto resolved = realPathOf(existing)) {
            if (*resolved == "/" && !missing.empty()) return missing;
            return *resolved + missing;
        }
        // A name that is there but does not resolve (a dangling link above all) would let
        // a create follow it wherever it points.
        if (existsUnresolved(existing)) return std::nullopt;
        while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
        const auto slash = existing.rfind('/');
        const std::string last = existing.substr(slash + 1);
        if (last == "." || last == "..") return std::nullopt;
        if (!last.empty()) missing = "/" + last + missing;
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
}

bool isInsideDir(const std::string& dir, const std::string& path) {
    if (dir == "/") return !path.empty() && path.front() == '/';
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace platform
