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
#include "editor/list_page.h"
#include "editor/message_texts.h"
#include "editor/settings_page.h"
#include "platform/profile_store.h"

namespace velmora {

UserDialog::UserDialog(UserRecord record, const EditorPaths& paths, QWidget* owner)
    : QDialog(owner), record_(std::move(record)), paths_(paths) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(record_.name));
    buildNotebook();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // The texts are set, not left to the platform theme, so no theme mnemonic (such as
    // "&Save") competes with the notebook's tabs.
    buttons->button(QDialogButtonBox::Save)->setText("Save");
    buttons->button(QDialogButtonBox::Save)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { saveUser(true); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { saveUser(false); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    resizeInDialogUnits(*this, 300, 150);
}

void UserDialog::buildNotebook() {
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName("notebook");
    notebook_->setTabPosition(QTabWidget::East);
    notebook_->setDocumentMode(false);

    settings_ = new SettingsPage(record_, notebook_);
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

void UserDialog::saveUser(bool save) {
    if (!save) {
        reject();
        return;
    }
    if (refuseSave()) return;
    settings_->collect(record_);
    directories_->collect(record_);
    readable_->collect({&record_.readDirs, &record_.noReadDirs});
    writeable_->collect({&record_.writeDirs, &record_.noWriteDirs});
    uploadable_->collect({&record_.uploadDirs, &record_.noUploadDirs});

    // The paths current now, which may differ from those the entry was read from.
    const EditorPaths paths = paths_;
    if (!saveUserEntry(paths.profile, record_.name, toProfileEntry(record_))) {
        QMessageBox::critical(this, texts::kErrorTitle,
                              QString(texts::kCannotSave)
                                  .arg(QString::fromStdString(record_.name), QString::fromStdString(paths.profile)),
                              QMessageBox::Ok);
        return;
    }
    emit saved();
    writeTextUserFile(paths.profile, paths.text, RootLines::include);
    accept();
}

UserDialog* openUserDialog(QWidget* owner, const EditorPaths& paths, const std::optional<std::string>& sourceName,
                           const std::optional<std::string>& newName) {
    if (newName && userExists(paths.profile, *newName)) {
        QMessageBox::critical(owner, texts::kErrorTitle, QString(texts::kUserExists).arg(QString::fromStdString(*newName)),
                              QMessageBox::Cancel);
        return nullptr;
    }
    UserRecord record = loadUserRecord(paths.profile, sourceName);
    record.name = newName ? *newName : sourceName.value_or(std::string());
    auto* dialog = new UserDialog(std::move(record), paths, owner);
    dialog->show();
    return dialog;
}

}  // namespace velmora
