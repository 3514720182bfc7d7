// PLACEHOLDER so the transfer and listing code can be built against paths.h: every path is
// refused. Replaced by the real resolution and access checks next.
#include "daemon/users/paths.h"

namespace velmora {

std::size_t resolvePath(const std::string&, const std::string&, std::string& argument,
                        std::string* virtualPath, std::string* realPath) {
    for (char& c : argument) {
        if (c == '\\') c = '/';
    }
    if (virtualPath) virtualPath->clear();
    if (realPath) realPath->clear();
    return 0;
}

void toPlatformPath(std::string& path) {
    if (path.size() < 2) {
        path.clear();
        return;
    }
    path[0] = path[1];
    path[1] = ':';
}

void fromPlatformPath(std::string& path) {
    if (path.size() < 2) return;
    path[1] = path[0];
    path[0] = '/';
}

std::optional<std::string> toConfinedHostPath(const std::string&, const std::string&) {
    return std::nullopt;
}

bool checkAccess(const std::string&, const std::vector<std::string>&,
                 const std::vector<std::string>&) {
    return false;
}

bool canRead(std::int32_t, const std::string&) { return false; }
bool canWrite(std::int32_t, const std::string&) { return false; }
bool canUpload(std::int32_t, const std::string&) { return false; }
bool canEnterDirectory(std::int32_t, const std::string&) { return false; }

}  // namespace velmora
