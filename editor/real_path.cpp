// Dropped host paths turned into real paths and platform paths, with their acceptance rules.
#include "editor/real_path.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace velmora {

namespace {

// "." and ".." resolved, doubled and trailing "/" gone; nothing for a relative path.
std::optional<std::string> cleanHostPath(const std::string& hostPath) {
    const QString cleaned = QDir::cleanPath(QString::fromStdString(hostPath));
    if (!cleaned.startsWith('/')) return std::nullopt;
    return cleaned.toStdString();
}

std::optional<std::string> withinLimit(std::optional<std::string> path) {
    if (path && path->size() > kDroppedPathMax) return std::nullopt;
    return path;
}

// Content decides, not the name: login messages are often "*.msg", a name the MIME tables
// give to mail programs. An empty file is a text file with no lines.
bool isTextFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    if (info.size() == 0) return true;
    static const QMimeDatabase mimeTypes;
    return mimeTypes.mimeTypeForFile(path, QMimeDatabase::MatchContent).inherits("text/plain");
}

}  // namespace

std::optional<std::string> toRealPath(const platform::DriveMap& drives, const std::string& hostPath) {
    const auto platformPath = platform::toPlatformPathFromHost(drives, hostPath);
    if (!platformPath) return std::nullopt;
    // "d:/rest" becomes "/d/rest"; the drive's own directory "d:/" becomes "/d".
    // Built by appending: GCC 12's -Wrestrict misreads `"/" + text` in optimised builds.
    std::string real(1, '/');
    real.push_back(platformPath->front());
    real.append(*platformPath, 2, std::string::npos);
    std::replace(real.begin(), real.end(), '\\', '/');
    if (real.size() > 2 && real.back() == '/') real.pop_back();
    return real;
}

std::optional<std::string> droppedFolder(const platform::DriveMap& drives, const std::string& hostPath) {
    const auto path = cleanHostPath(hostPath);
    if (!path || !QFileInfo(QString::fromStdString(*path)).isDir()) return std::nullopt;
    return withinLimit(toRealPath(drives, *path));
}

std::optional<std::string> droppedTextFile(const platform::DriveMap& drives, const std::string& hostPath) {
    const auto path = cleanHostPath(hostPath);
    if (!path || !isTextFile(QString::fromStdString(*path))) return std::nullopt;
    return withinLimit(platform::toPlatformPathFromHost(drives, *path));
}

}  // namespace velmora
