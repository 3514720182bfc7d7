// The client's argument joined with the current directory and put under the user's root.
#include <algorithm>
#include <vector>

#include "daemon/users/paths.h"

namespace velmora {

namespace {

// The number of dots when the component is made of dots only, else 0.
std::size_t dotMove(const std::string& component) {
    if (component.empty()) return 0;
    return std::all_of(component.begin(), component.end(), [](char c) { return c == '.'; })
               ? component.size()
               : 0;
}

std::vector<std::string> splitComponents(const std::string& path) {
    // Every component follows a "/"; the leading "/" itself opens the first one.
    std::vector<std::string> components;
    std::size_t start = path.empty() || path.front() != '/' ? 0 : 1;
    for (;;) {
        const auto slash = path.find('/', start);
        components.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return components;
}

// A component of N dots removes itself and the N-1 components before it; when there are
// not that many, it removes everything before it and the walk starts again at the root.
// Empty components count as levels and stay.
std::vector<std::string> walkDots(const std::vector<std::string>& components) {
    std::vector<std::string> kept;
    for (const auto& component : components) {
        const std::size_t dots = dotMove(component);
        if (dots == 0) {
            kept.push_back(component);
            continue;
        }
        const std::size_t depth = kept.size() + 1;
        if (dots < depth)
            kept.resize(kept.size() - (dots - 1));
        else
            kept.clear();
    }
    return kept;
}

std::string joinComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) path += "/" + component;
    return path.empty() ? std::string("/") : path;
}

void refuse(std::string* virtualPath, std::string* realPath) {
    if (virtualPath) virtualPath->clear();
    if (realPath) realPath->clear();
}

}  // namespace

std::size_t resolvePath(const std::string& rootDir, const std::string& cwd, std::string& argument,
                        std::string* virtualPath, std::string* realPath) {
    std::replace(argument.begin(), argument.end(), '\\', '/');
    const std::string joined = !argument.empty() && argument.front() == '/' ? argument : cwd + argument;
    // SECURITY: a path that does not fit the path buffer is refused whole rather than cut,
    // and a NUL byte would cut the name short in every file-system call. Guarded by
    // ResolvePath.RefusesPathsThatDoNotFitThePathBuffer and ResolvePath.RefusesANulByte.
    if (joined.size() > kMaxPathLength || joined.find('\0') != std::string::npos) {
        refuse(virtualPath, realPath);
        return 0;
    }
    // SECURITY: no dot component survives the walk, so the virtual path cannot climb above
    // "/" and the real path always begins with the user's root. Guarded by
    // ResolvePath.WalksDotsAndKeepsEmptyComponents and Traversal.NoCorpusEntryLeavesTheRoot.
    const std::string resolved = joinComponents(walkDots(splitComponents(joined)));
    const std::string real = rootDir + resolved;
    if (real.size() > kMaxPathLength) {
        refuse(virtualPath, realPath);
        return 0;
    }
    if (virtualPath) *virtualPath = resolved;
    if (!realPath) return 0;
    *realPath = real;
    return real.size();
}

bool isCreatableName(const std::string& argument) {
    return std::none_of(argument.begin(), argument.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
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

}  // namespace velmora
