// The modeless dialog in which one user's entry is edited: a notebook of pages, Save and
// Cancel. Several can be open at once, one per user. A dialog knows nothing of the window
// that opened it: Save asks its owner to save, and the owner hands in the text file current
// at that moment. The entry is saved to the profile it came from, and only while it is
// still stored as the dialog read it: a change another program (or another dialog) made in
// the meantime is shown and never overwritten unasked.
#pragma once

#include <optional>
#include <string>

#include <QDialog>
#include <QMessageBox>

#include "editor/editor_paths.h"
#include "editor/user_record.h"

class QLabel;
class QTabWidget;

namespace velmora {

class DirectoriesPage;
class LimitsPage;
class ListPage;
class SettingsPage;

enum class SaveResult {
    refused,                // nothing written; the dialog stays open and has said why
    saved,                  // entry and text user file written; the dialog has closed
    savedTextFileUnwritten,  // entry written, text user file not; the dialog has closed
    discarded                // the user was deleted meanwhile and the dialog given up; it has closed
};

class UserDialog : public QDialog {
    Q_OBJECT
public:
    // `newEntry`: saved under a name the profile does not hold yet (Add, Copy).
    // `choice`: the hash a password typed in this dialog gets.
    // `profile`: where the entry is saved; `read`: the user the record was read from, as
    // stored then (empty for a blank entry). An edit's save must still find it so stored.
    UserDialog(UserRecord record, bool newEntry, HashChoice choice, std::string profile, StoredUser read,
               QWidget* parent = nullptr);

    const std::string& userName() const { return record_.name; }
    const std::string& profilePath() const { return profile_; }

    // A save now would write something other than what the dialog opened with; a new entry
    // that would be created counts too.
    bool hasUnsavedChanges() const;

    // Says why the entry cannot be saved as it stands, with the page brought forward; a
    // user without a password is refused unless the administrator confirms it.
    bool refuseSave();

    // Writes the entry into its profile while it is stored as read, asking what to do when it
    // is not; then rewrites `textPath` from that profile unless it is no place for a text
    // file (`textFailure` says why it was not written), and closes the dialog.
    SaveResult saveUser(const std::string& textPath, std::string& textFailure);

    // Closes the dialog without asking; nothing reaches the profile.
    void discardUser();

    // Escape, the title bar's close button and Cancel: a dialog whose save would write
    // something asks Save, Discard or Cancel first, as Exit does.
    void reject() override;

signals:
    // Save pressed: the owner decides on the paths and calls saveUser.
    void saveRequested();

private:
    enum class Conflict { overwrite, reload, recreate, discard, cancel };

    void buildNotebook();
    void showRecord();
    void showStatus();
    void markCutLists();
    UserRecord collected() const;
    bool confirmOpenAccount();
    bool confirmCutLists();
    Conflict askAboutChange(const CheckedChange& change);
    void reload(const StoredUser& stored);

    UserRecord record_;
    UserRecord opened_;  // what the pages showed when the dialog opened
    bool newEntry_;
    HashChoice choice_;
    std::string profile_;
    StoredUser read_;    // the user the pages were filled from, as stored then
    StoredUser stored_;  // what a save expects to find stored: `read_`, or nothing for a new entry
    std::optional<UserRecord> confirmedOpen_;  // the values saved without a password on the administrator's word
    std::optional<UserRecord> confirmedCut_;   // the values saved with cut lists on the administrator's word
    QTabWidget* notebook_;
    QTabWidget* directoryTabs_;
    QLabel* status_;
    SettingsPage* settings_;
    DirectoriesPage* directories_;
    LimitsPage* limits_;
    ListPage* readable_;
    ListPage* writeable_;
    ListPage* uploadable_;
};

// Asks whether the changes in `dialog` are to be saved: Save, Discard or Cancel.
QMessageBox::StandardButton askToSaveChanges(UserDialog& dialog);

// The dialog for the user `sourceName` of the profile, or for a blank entry, to be saved
// under `newName` or else under `sourceName`; not yet shown, and owned by no window. Refuses a
// `newName` that already exists, and a `sourceName` that no longer does, with a message over
// `boxParent` and gives null.
UserDialog* openUserDialog(QWidget* boxParent, const std::string& profilePath,
                           const std::optional<std::string>& sourceName, const std::optional<std::string>& newName);

}  // namespace velmora
