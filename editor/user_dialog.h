// The modeless dialog in which one user's entry is edited: a notebook of pages, Save and
// Cancel. Several can be open at once. A dialog knows nothing of the window that opened it:
// Save asks its owner to save, and the owner hands in the paths current at that moment.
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

enum class SaveResult {
    refused,                // nothing written; the dialog stays open and has said why
    saved,                  // entry and text user file written; the dialog has closed
    savedTextFileUnwritten  // entry written, text user file not; the dialog has closed
};

class UserDialog : public QDialog {
    Q_OBJECT
public:
    // `newEntry`: saved under a name the profile does not hold yet (Add, Copy).
    // `choice`: the hash a password typed in this dialog gets.
    UserDialog(UserRecord record, bool newEntry, HashChoice choice, QWidget* parent = nullptr);

    const std::string& userName() const { return record_.name; }

    // A save now would write something other than what the dialog opened with; a new entry
    // that would be created counts too.
    bool hasUnsavedChanges() const;

    // Says why the entry cannot be saved as it stands, with the page brought forward; a
    // user without a password is refused unless the administrator confirms it.
    bool refuseSave();

    // Writes the entry into `paths.profile`, then rewrites `paths.text` from that profile
    // unless it is no place for a text file, and closes the dialog.
    SaveResult saveUser(const EditorPaths& paths);

    // Closes the dialog; nothing reaches the profile.
    void discardUser();

signals:
    // Save pressed: the owner decides on the paths and calls saveUser.
    void saveRequested();

private:
    void buildNotebook();
    void showStatus();
    UserRecord collected() const;
    bool confirmOpenAccount();

    UserRecord record_;
    UserRecord opened_;  // what the pages showed when the dialog opened
    bool newEntry_;
    HashChoice choice_;
    std::optional<UserRecord> confirmedOpen_;  // the values saved without a password on the administrator's word
    QTabWidget* notebook_;
    QTabWidget* directoryTabs_;
    QLabel* status_;
    SettingsPage* settings_;
    DirectoriesPage* directories_;
    ListPage* readable_;
    ListPage* writeable_;
    ListPage* uploadable_;
};

// The dialog for the user `sourceName` of the profile, or for a blank entry, to be saved
// under `newName` or else under `sourceName`; not yet shown, and owned by no window. Refuses a
// `newName` that already exists with a message over `boxParent` and gives null.
UserDialog* openUserDialog(QWidget* boxParent, const std::string& profilePath,
                           const std::optional<std::string>& sourceName, const std::optional<std::string>& newName);

}  // namespace velmora
