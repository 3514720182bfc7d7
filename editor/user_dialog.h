// The modeless dialog in which one user's entry is edited: a notebook of pages, Save and
// Cancel. Several can be open at once; each saves to the profile current when it saves.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "editor/editor_paths.h"
#include "editor/user_record.h"

class QLabel;
class QTabWidget;

namespace velmora {

class DirectoriesPage;
class ListPage;
class SettingsPage;

class UserDialog : public QDialog {
    Q_OBJECT
public:
    UserDialog(UserRecord record, const EditorPaths& paths, QWidget* owner);

    const std::string& userName() const { return record_.name; }

signals:
    // After the keys were written and before the text user file is rewritten.
    void saved();

private:
    void buildNotebook();
    void showStatus();
    void saveUser(bool save);
    bool refuseSave();

    UserRecord record_;
    const EditorPaths& paths_;
    QTabWidget* notebook_;
    QTabWidget* directoryTabs_;
    QLabel* status_;
    SettingsPage* settings_;
    DirectoriesPage* directories_;
    ListPage* readable_;
    ListPage* writeable_;
    ListPage* uploadable_;
};

// Opens the dialog for the user `sourceName` of the current profile, or for a blank entry,
// to be saved under `newName` or else under `sourceName`. Refuses a `newName` that already
// exists with a message and opens nothing (the result is then null).
UserDialog* openUserDialog(QWidget* owner, const EditorPaths& paths, const std::optional<std::string>& sourceName,
                           const std::optional<std::string>& newName);

}  // namespace velmora
