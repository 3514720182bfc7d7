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
#include "editor/limits_page.h"
#include "editor/settings_page.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// The words a change is shown in: a list by the label of its field.
QString keyTitle(const std::string& key) {
    static const std::pair<const char*, const char*> titles[] = {
        {kKeyPassword, "password"},        {kKeyUsers, "login limit"},        {kKeyLoginMessage, "login message file"},
        {kKeyRoot, "root directory"},      {kKeyRead, "Can read from"},       {kKeyReadDenied, "Can't read from"},
        {kKeyWrite, "Can write to"},       {kKeyWriteDenied, "Can't write to"}, {kKeyUpload, "Can upload to"},
        {kKeyUploadDenied, "Can't upload to"}, {kKeyQuotaBytes, "most bytes"}, {kKeyQuotaFiles, "most files"},
        {kKeyUploadRate, "upload rate"},  {kKeyDownloadRate, "download rate"},
    };
    for (const auto& [name, title] : titles)
        if (key == name) return title;
    return QString::fromStdString(key);
}

std::optional<std::string> valueOf(const StoredUser& stored, const std::string& key) {
    for (const auto& [name, value] : stored)
        if (name == key) return value;
    return std::nullopt;
}

// One line per changed key with its value before and now; a password hash is never shown.
QString changeDetails(const StoredUser& before, const StoredUser& now) {
    const auto shown = [](const std::string& key, const std::optional<std::string>& value) {
        if (!value) return QString("(none)");
        if (key == kKeyPassword) return QString(*value == kGuestMarker ? "(guest)" : "(a password)");
        return "\"" + QString::fromStdString(*value) + "\"";
    };
    QStringList lines;
    for (const auto& key : changedKeys(before, now))
        lines << QString("%1: %2 -> %3").arg(keyTitle(key), shown(key, valueOf(before, key)), shown(key, valueOf(now, key)));
    return lines.join('\n');
}

}  // namespace

UserDialog::UserDialog(UserRecord record, bool newEntry, HashChoice choice, std::string profile, StoredUser read,
                       QWidget* parent)
    : QDialog(parent),
      record_(std::move(record)),
      newEntry_(newEntry),
      choice_(choice),
      profile_(std::move(profile)),
      read_(std::move(read)),
      // A new entry (a copy too) expects no user of its name, whatever its source holds.
      stored_(newEntry ? StoredUser() : read_),
      notebook_(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(record_.name));
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    buildNotebook();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // The texts are set, not left to the platform theme, so no theme mnemonic (such as
    // "&Save") competes with the notebook's tabs.
    buttons->button(QDialogButtonBox::Save)->setText("Save");
    buttons->button(QDialogButtonBox::Save)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &UserDialog::saveRequested);
    connect(buttons, &QDialogButtonBox::rejected, this, &UserDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    resizeInDialogUnits(*this, 300, 150);
    markCutLists();
    showStatus();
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
    limits_ = new LimitsPage(record_, notebook_);
    limits_->setObjectName("limits");
    notebook_->addTab(limits_, "&Limits");

    connect(notebook_, &QTabWidget::currentChanged, this, &UserDialog::showStatus);
    connect(directoryTabs_, &QTabWidget::currentChanged, this, &UserDialog::showStatus);
}

// The pages built anew from `record_`, in the old notebook's place.
void UserDialog::showRecord() {
    QTabWidget* old = notebook_;
    buildNotebook();
    delete layout()->replaceWidget(old, notebook_);
    delete old;
    markCutLists();
    showStatus();
}

// A list stored longer than a program reads is shown cut: its field says so.
void UserDialog::markCutLists() {
    ListPage* const pages[] = {readable_, writeable_, uploadable_};
    for (std::size_t i = 0; i < std::size(kListKeys); ++i) {
        const auto length = cutLength(read_, kListKeys[i].key);
        pages[i / 2]->markCut(i % 2 == 0 ? ListSide::allowed : ListSide::excepted, length);
    }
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
    if (!confirmOpenAccount() || !confirmCutLists()) return true;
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

// A list read cut loses its tail when it is saved: only on the administrator's word, asked
// once for the values as they stand.
bool UserDialog::confirmCutLists() {
    const UserRecord record = collected();
    if (confirmedCut_ == record) return true;
    ListPage* const pages[] = {readable_, writeable_, uploadable_};
    for (std::size_t i = 0; i < std::size(kListKeys); ++i) {
        const auto length = cutLength(read_, kListKeys[i].key);
        if (!length) continue;
        ListPage* page = pages[i / 2];
        notebook_->setCurrentWidget(directoryTabs_);
        directoryTabs_->setCurrentWidget(page);
        QString name = page->label(i % 2 == 0 ? ListSide::allowed : ListSide::excepted);
        name.chop(1);  // the label's colon
        const auto answer = QMessageBox::question(
            this, texts::kWarningTitle,
            QString(texts::kConfirmCutList)
                .arg(name)
                .arg(*length)
                .arg(platform::kProfileValueMax)
                .arg(*length - platform::kProfileValueMax),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    confirmedCut_ = record;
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
    limits_->collect(record);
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

SaveResult UserDialog::saveUser(const std::string& textPath, std::string& textFailure) {
    if (refuseSave()) return SaveResult::refused;
    record_ = collected();
    // Each round either writes or waits for the administrator's answer.
    for (;;) {
        const CheckedChange change = saveUserEntryIfUnchanged(profile_, record_.name, toProfileEntry(record_), stored_);
        if (change.result == CheckedResult::done) break;
        if (change.result == CheckedResult::failed) {
            QMessageBox::critical(this, texts::kErrorTitle,
                                  QString(texts::kCannotSave)
                                      .arg(QString::fromStdString(record_.name),
                                           QString::fromStdString(shownPath(profile_)),
                                           QString::fromStdString(change.failure)),
                                  QMessageBox::Ok);
            return SaveResult::refused;
        }
        switch (askAboutChange(change)) {
            case Conflict::overwrite: stored_ = change.now; break;
            case Conflict::recreate: stored_.clear(); break;
            case Conflict::reload: reload(change.now); return SaveResult::refused;
            case Conflict::discard: discardUser(); return SaveResult::discarded;
            case Conflict::cancel: return SaveResult::refused;
        }
    }
    // The export cuts its file first: on the profile itself it would destroy every entry.
    bool textWritten = false;
    const TextFileUse use = textFileUse({profile_, textPath});
    if (use != TextFileUse::fine)
        textFailure = use == TextFileUse::isProfile ? "it is the INI file" : "it is a database";
    else
        textWritten = writeTextUserFile(profile_, textPath, RootLines::include, &textFailure);
    accept();
    return textWritten ? SaveResult::saved : SaveResult::savedTextFileUnwritten;
}

// The user is stored otherwise than the dialog read it (or is gone): what changed, and the
// administrator's choice.
UserDialog::Conflict UserDialog::askAboutChange(const CheckedChange& change) {
    const QString name = QString::fromStdString(record_.name);
    const QString profile = QString::fromStdString(shownPath(profile_));
    QMessageBox box(QMessageBox::Warning, texts::kWarningTitle, QString(), QMessageBox::NoButton, this);
    if (change.result == CheckedResult::deleted) {
        box.setText(QString(texts::kUserDeletedMeanwhile).arg(name, profile));
        QPushButton* recreate = box.addButton("Re-create", QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
        box.setDefaultButton(recreate);
        box.setEscapeButton(discard);
        box.exec();
        return box.clickedButton() == recreate ? Conflict::recreate : Conflict::discard;
    }
    const QStringList keys = [&] {
        QStringList titles;
        for (const auto& key : changedKeys(stored_, change.now)) titles << keyTitle(key);
        return titles;
    }();
    box.setText(stored_.empty() ? QString(texts::kUserAddedMeanwhile).arg(name, profile)
                                : QString(texts::kUserChangedMeanwhile).arg(name, profile, keys.join(", ")));
    box.setDetailedText(changeDetails(stored_, change.now));
    QPushButton* overwrite = box.addButton("Overwrite", QMessageBox::AcceptRole);
    QPushButton* reloadButton = box.addButton("Reload", QMessageBox::ResetRole);
    QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == overwrite) return Conflict::overwrite;
    if (box.clickedButton() == reloadButton) return Conflict::reload;
    return Conflict::cancel;
}

// The dialog shows the user as stored now, in place of its own values; it is an edit of
// that user from here on.
void UserDialog::reload(const StoredUser& stored) {
    const std::string name = record_.name;
    stored_ = stored;
    read_ = stored;
    record_ = recordOf(stored_);
    record_.name = name;
    newEntry_ = false;
    confirmedOpen_.reset();
    confirmedCut_.reset();
    showRecord();
    opened_ = collected();
}

void UserDialog::discardUser() { QDialog::reject(); }

void UserDialog::reject() {
    if (!hasUnsavedChanges()) return discardUser();
    switch (askToSaveChanges(*this)) {
        case QMessageBox::Save: emit saveRequested(); return;
        case QMessageBox::Discard: discardUser(); return;
        default: return;
    }
}

QMessageBox::StandardButton askToSaveChanges(UserDialog& dialog) {
    dialog.raise();
    dialog.activateWindow();
    QMessageBox box(QMessageBox::Question, texts::kWarningTitle,
                    QString(texts::kConfirmSaveChanges).arg(QString::fromStdString(dialog.userName())),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, &dialog);
    box.button(QMessageBox::Save)->setText("Save");
    box.button(QMessageBox::Discard)->setText("Discard");
    box.button(QMessageBox::Cancel)->setText("Cancel");
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

UserDialog* openUserDialog(QWidget* boxParent, const std::string& profilePath,
                           const std::optional<std::string>& sourceName, const std::optional<std::string>& newName) {
    // Reading a profile that is not there would create it.
    const bool exists = profileExists(profilePath);
    if (newName && exists && userExists(profilePath, *newName)) {
        QMessageBox::critical(boxParent, texts::kErrorTitle,
                              QString(texts::kUserExists).arg(QString::fromStdString(*newName)), QMessageBox::Cancel);
        return nullptr;
    }
    StoredUser stored;
    if (sourceName && exists) {
        std::string failure;
        auto read = readStoredUser(profilePath, *sourceName, &failure);
        if (!read) {
            QMessageBox::critical(boxParent, texts::kErrorTitle,
                                  QString(texts::kCannotRead).arg(QString::fromStdString(shownPath(profilePath)),
                                                                  QString::fromStdString(failure)),
                                  QMessageBox::Ok);
            return nullptr;
        }
        stored = std::move(*read);
        // Gone since the list was read: a dialog of blank values would bring the name back.
        if (stored.empty()) {
            QMessageBox::critical(boxParent, texts::kErrorTitle,
                                  QString(texts::kUserGone).arg(QString::fromStdString(*sourceName),
                                                                QString::fromStdString(shownPath(profilePath))),
                                  QMessageBox::Ok);
            return nullptr;
        }
    }
    UserRecord record = !sourceName ? newUserRecord() : recordOf(stored);
    record.name = newName ? *newName : sourceName.value_or(std::string());
    const HashChoice choice = exists ? readHashChoice(profilePath) : HashChoice::yescrypt;
    return new UserDialog(std::move(record), newName.has_value(), choice, profilePath, std::move(stored));
}

}  // namespace velmora
