// The editor's checks on the profile path and the text user file path.
#include "editor/file_checks.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// Every SQLite database file starts with these 16 bytes.
constexpr char kSqliteHeader[] = "SQLite format 3";
constexpr qint64 kSqliteHeaderSize = sizeof kSqliteHeader;  // the trailing NUL included

// One spelling per file: links, "." and ".." resolved as far as the path exists.
QString comparablePath(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.exists()) return info.canonicalFilePath();
    const QFileInfo dir(info.absolutePath());
    const QString base = dir.exists() ? dir.canonicalFilePath() : QDir::cleanPath(info.absolutePath());
    return base + "/" + info.fileName();
}

bool isSqliteDatabase(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.read(kSqliteHeaderSize) == QByteArray(kSqliteHeader, kSqliteHeaderSize);
}

}  // namespace

TextFileUse textFileUse(const EditorPaths& paths) {
    if (comparablePath(paths.text) == comparablePath(paths.profile)) return TextFileUse::isProfile;
    if (isSqliteDatabase(paths.text)) return TextFileUse::isDatabase;
    return TextFileUse::fine;
}

// A profile database is there to be read (whether it can be reached shows when it is read);
// only a file can be missing.
bool profileExists(const std::string& path) { return platform::isSharedProfile(path) || platform::fileExists(path); }

bool createProfile(const std::string& path) {
    if (profileExists(path)) return false;
    return platform::createProfileFile(path);
}

bool isDatabaseUri(const std::string& path) { return platform::isSharedProfile(path); }

std::string shownPath(const std::string& path) { return platform::profileDisplayName(path); }

}  // namespace velmora
