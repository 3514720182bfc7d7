// The user dialog: its notebook, the checks before a save, the save and the discard.
#include "editor/user_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/profile.h"
#include "common/text_user_file.h"
#include "editor/dialog_units.h"
#include "editor/directories_page.h"
#include "editor/file_checks.h"
#include "editor/list_page.h"
#include "editor/message_texts.h"
#include "editor/settings_page.h"
#include "platform/profile_store.h"

namespace velmora {

UserDialog::UserDialog(UserRecord record, bool newEntry, HashChoice choice, QWidget* parent)
    : QDialog(parent), record_(std::move(record)), newEntry_(newEntry), choice_(choice) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(record_.name));
    buildNotebook();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // The texts are set, not left to the platform theme, so no theme mnemonic (such as
    // "&Save") competes with the notebook's tabs.
    buttons->button(QDialogButtonBox::Save)->setText("Save");
    buttons->button(QDialogButtonBox::Save)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &UserDialog::saveRequested);
    connect(buttons, &QDialogButtonBox::rejected, this, &UserDialog::discardUser);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    resizeInDialogUnits(*this, 300, 150);
    opened_ = collected();
}

void UserDialog::buildNotebook() {
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName("notebook");
    notebook_->setTabPosition(QTabWidget::East);
    notebook_->setDocumentMode(false);

    settings_ = new SettingsPage(record_, choice_, notebook_);
    notebook_->addTab(settings_, "&Settings");

    // The Directories tab holds its pages behind a second, inner row of tabs.
    directoryTabs_ = new QTabWidget(notebook_);
    directoryTabs_->setObjectName("directoryTabs");
    directories_ = new DirectoriesPage(record_, directoryTabs_);
    readable_ = new ListPage("Can read from:", "Can't read from:", record_.readDirs, record_.noReadDirs, directoryTabs_);
    writeable_ = new ListPage("Can write to:", "Can't write to:", record_.writeDirs, record_.noWriteDirs,
                              directoryTabs_);
    uploadable_ = new ListPage("Can upload to:", "Can't upload to:", record_.uploadDirs, record_.noUploadDirs,
                               directoryTabs_);
    readable_->setObjectName("readable");
    writeable_->setObjectName("writeable");
    uploadable_->setObjectName("uploadable");
    directoryTabs_->addTab(directories_, "&Initial");
    directoryTabs_->addTab(readable_, "&Readable");
    directoryTabs_->addTab(writeable_, "&Writeable");
    directoryTabs_->addTab(uploadable_, "&Uploadable");
    notebook_->addTab(directoryTabs_, "&Directories");

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(notebook_, &QTabWidget::currentChanged, this, &UserDialog::showStatus);
    connect(directoryTabs_, &QTabWidget::currentChanged, this, &UserDialog::showStatus);
    showStatus();
}

void UserDialog::showStatus() {
    static const char* const directoryStatus[] = {"Directories - Initial", "Directories - Readable",
                                                  "Directories - Writeable", "Directories - Uploadable"};
    const bool onDirectories = notebook_->currentWidget() == directoryTabs_;
    status_->setText(onDirectories ? directoryStatus[directoryTabs_->currentIndex()] : "");
}

// Things a save cannot write as they stand; the dialog stays open for the administrator to
// put them right.
bool UserDialog::refuseSave() {
    if (settings_->lacksPassword()) {
        notebook_->setCurrentWidget(settings_);
        QMessageBox::warning(this, texts::kWarningTitle, texts::kNoPassword, QMessageBox::Ok);
        return true;
    }
    if (!confirmOpenAccount()) return true;
    for (ListPage* page : {readable_, writeable_, uploadable_}) {
        const auto label = page->overlongList();
        if (!label) continue;
        notebook_->setCurrentWidget(directoryTabs_);
        directoryTabs_->setCurrentWidget(page);
        QString name = *label;
        name.chop(1);  // the label's colon
        QMessageBox::warning(this, texts::kWarningTitle,
                             QString(texts::kListTooLong).arg(name).arg(platform::kProfileValueMax), QMessageBox::Ok);
        return true;
    }
    return false;
}

// A user without a password lets anyone in under its name: saved only on the administrator's
// word, asked once for the values as they stand.
bool UserDialog::confirmOpenAccount() {
    const UserRecord record = collected();
    if (record.password != PasswordState::none || confirmedOpen_ == record) return true;
    notebook_->setCurrentWidget(settings_);
    const auto answer =
        QMessageBox::question(this, texts::kWarningTitle, QString(texts::kConfirmNoPassword).arg(QString::fromStdString(record.name)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    confirmedOpen_ = record;
    return true;
}

UserRecord UserDialog::collected() const {
    UserRecord record;
    record.name = record_.name;
    settings_->collect(record);
    directories_->collect(record);
    readable_->collect({&record.readDirs, &record.noReadDirs});
    writeable_->collect({&record.writeDirs, &record.noWriteDirs});
    uploadable_->collect({&record.uploadDirs, &record.noUploadDirs});
    return record;
}

bool UserDialog::hasUnsavedChanges() const {
    const UserRecord now = collected();
    if (now != opened_ || settings_->limitBeingTyped()) return true;
    if (!newEntry_) return false;
    // A blank new entry writes no key, so saving it would create nothing: untouched as Add
    // opened it, or with "None" chosen and nothing else.
    UserRecord untouched = newUserRecord();
    untouched.name = now.name;
    UserRecord open;
    open.name = now.name;
    return now != untouched && now != open;
}

SaveResult UserDialog::saveUser(const EditorPaths& paths) {
    if (refuseSave()) return SaveResult::refused;
    record_ = collected();
    if (!saveUserEntry(paths.profile, record_.name, toProfileEntry(record_))) {
        QMessageBox::critical(this, texts::kErrorTitle,
                              QString(texts::kCannotSave)
                                  .arg(QString::fromStdString(record_.name), QString::fromStdString(shownPath(paths.profile))),
                              QMessageBox::Ok);
        return SaveResult::refused;
    }
    // The export cuts its file first: on the profile itself it would destroy every entry.
    const bool textWritten = textFileUse(paths) == TextFileUse::fine &&
                             writeTextUserFile(paths.profile, paths.text, RootLines::include);
    accept();
    return textWritten ? SaveResult::saved : SaveResult::savedTextFileUnwritten;
}

void UserDialog::discardUser() { reject(); }

UserDialog* openUserDialog(QWidget* boxParent, const std::string& profilePath,
                           const std::optional<std::string>& sourceName, const std::optional<std::string>& newName) {
    // Reading a profile that is not there would create it.
    const bool exists = profileExists(profilePath);
    if (newName && exists && userExists(profilePath, *newName)) {
        QMessageBox::critical(boxParent, texts::kErrorTitle,
                              QString(texts::kUserExists).arg(QString::fromStdString(*newName)), QMessageBox::Cancel);
        return nullptr;
    }
    UserRecord record = !sourceName ? newUserRecord() : exists ? loadUserRecord(profilePath, *sourceName) : UserRecord();
    record.name = newName ? *newName : sourceName.value_or(std::string());
    const HashChoice choice = exists ? readHashChoice(profilePath) : HashChoice::yescrypt;
    return new UserDialog(std::move(record), newName.has_value(), choice);
}

}  // namespace velmora
