// The main window: file paths, the user list and its buttons, the menu, the file choices,
// and the saves and the closing of the user dialogs it opened.
#include "editor/main_window.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include "common/profile.h"
#include "editor/dialog_units.h"
#include "editor/file_checks.h"
#include "editor/message_texts.h"
#include "editor/name_dialog.h"
#include "editor/path_field.h"
#include "editor/user_dialog.h"
#include "editor/window_placement.h"
#include "platform/name_order.h"

namespace velmora {

namespace {

QPushButton* button(const char* text, const char* name, QWidget* parent) {
    auto* push = new QPushButton(text, parent);
    push->setObjectName(name);
    return push;
}

}  // namespace

MainWindow::MainWindow(EditorPaths paths, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      paths_(std::move(paths)),
      textPath_(new PathField("textPath", this)),
      profilePath_(new PathField("profilePath", this)),
      users_(new QListWidget(this)),
      copy_(button("&Copy", "copy", this)),
      edit_(button("&Edit", "edit", this)),
      delete_(button("&Delete", "delete", this)),
      statusBar_(new QStatusBar(this)) {
    setWindowTitle(texts::kMainTitle);
    users_->setObjectName("users");
    users_->setSelectionMode(QAbstractItemView::SingleSelection);
    statusBar_->setObjectName("statusBar");
    statusBar_->setSizeGripEnabled(false);

    auto* textLabel = new QLabel("Current &text file:", this);
    textLabel->setBuddy(textPath_);
    auto* profileLabel = new QLabel("Current &INI file:", this);
    profileLabel->setBuddy(profilePath_);
    auto* files = new QGridLayout;
    files->addWidget(textLabel, 0, 0);
    files->addWidget(textPath_, 0, 1);
    files->addWidget(profileLabel, 1, 0);
    files->addWidget(profilePath_, 1, 1);
    files->setColumnStretch(1, 1);

    QPushButton* add = button("&Add", "add", this);
    // Enter edits the selected user.
    edit_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* push : {add, copy_, edit_, delete_}) buttons->addWidget(push);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(buildMenu());
    layout->addLayout(files);
    layout->addWidget(users_, 1);
    layout->addLayout(buttons);
    layout->addWidget(statusBar_);

    connect(add, &QPushButton::clicked, this, &MainWindow::addUser);
    connect(copy_, &QPushButton::clicked, this, &MainWindow::copyUser);
    connect(edit_, &QPushButton::clicked, this, &MainWindow::editUser);
    connect(delete_, &QPushButton::clicked, this, &MainWindow::deleteUser);
    connect(users_, &QListWidget::itemDoubleClicked, this, &MainWindow::editUser);
    connect(users_, &QListWidget::itemSelectionChanged, this, &MainWindow::followSelection);

    setTabOrder(textPath_, profilePath_);
    setTabOrder(profilePath_, users_);
    setTabOrder(users_, add);
    users_->setFocus();
    resizeInDialogUnits(*this, 233, 195);
    refreshUserList();
    selectUser(std::nullopt);
}

MainWindow::~MainWindow() {
    for (const QPointer<UserDialog>& dialog : dialogs_) delete dialog.data();
}

QMenuBar* MainWindow::buildMenu() {
    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu("&File");
    QAction* useIni = file->addAction("Use &INI file...", this, &MainWindow::useIniFile);
    // Either case of the letter, as with Shift held.
    useIni->setShortcuts({QKeySequence("Ctrl+I"), QKeySequence("Ctrl+Shift+I")});
    QAction* useText = file->addAction("Use &text file...", this, &MainWindow::useTextFile);
    useText->setShortcuts({QKeySequence("Ctrl+T"), QKeySequence("Ctrl+Shift+T")});
    file->addSeparator();
    // Kept in its place, but there is nothing to set: the editor keeps no preferences.
    file->addAction("&Preferences...");
    file->addSeparator();
    QAction* exit = file->addAction("E&xit", this, &QWidget::close);
    exit->setShortcut(QKeySequence("Alt+F4"));
    QMenu* help = menuBar->addMenu("&Help");
    help->addAction("&Product information", this, &MainWindow::showProductInformation);
    // The shortcuts work while the menu is closed, so the actions belong to the window too.
    addActions({useIni, useText, exit});
    return menuBar;
}

void MainWindow::checkStartFiles() {
    if (!profileExists(paths_.profile) && confirmProfile(paths_.profile, this)) {
        refreshUserList();
        selectUser(std::nullopt);
    }
    // The path stays in sight, but no save writes to it.
    refuseTextFile(paths_.text);
    reportUnreadableProfile();
}

// A profile that cannot be read lists no users; said at once, a damaged file does not pass
// for an empty one (no save can write the text file from it either).
void MainWindow::reportUnreadableProfile() {
    if (!profileExists(paths_.profile)) return;
    const std::string problem = profileReadProblem(paths_.profile);
    if (problem.empty()) return;
    QMessageBox::critical(this, texts::kErrorTitle,
                          QString(texts::kCannotRead).arg(QString::fromStdString(shownPath(paths_.profile)),
                                                          QString::fromStdString(problem)),
                          QMessageBox::Ok);
}

void MainWindow::showFilePaths() {
    profilePath_->setPath(QString::fromStdString(shownPath(paths_.profile)));
    textPath_->setPath(QString::fromStdString(shownPath(paths_.text)));
}

bool MainWindow::refreshUserList() {
    showFilePaths();
    users_->clear();
    // A profile that is not there is not read: reading would create it.
    if (!profileExists(paths_.profile)) return true;
    std::vector<std::string> sorted = listUsers(paths_.profile);
    // velmadm lists in the same order.
    platform::sortNames(sorted);
    QStringList names;
    for (const auto& name : sorted) names << QString::fromStdString(name);
    users_->addItems(names);
    return true;
}

std::vector<UserDialog*> MainWindow::userDialogs() const {
    std::vector<UserDialog*> open;
    for (const QPointer<UserDialog>& dialog : dialogs_)
        if (dialog && dialog->isVisible()) open.push_back(dialog.data());
    return open;
}

std::optional<std::string> MainWindow::selectedUser() const {
    const QList<QListWidgetItem*> selected = users_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front()->text().toStdString();
}

// The named user, or the first one when no name is given; nothing when the name is not listed.
void MainWindow::selectUser(const std::optional<std::string>& name) {
    QListWidgetItem* item = users_->item(0);
    if (name) {
        const auto found = users_->findItems(QString::fromStdString(*name), Qt::MatchExactly | Qt::MatchCaseSensitive);
        item = found.isEmpty() ? nullptr : found.front();
    }
    users_->setCurrentItem(item);
    if (!item) users_->clearSelection();
    followSelection();
}

// Copy, Edit and Delete act on the selected user; without one they are greyed out.
void MainWindow::followSelection() {
    const bool selected = !users_->selectedItems().isEmpty();
    for (QPushButton* push : {copy_, edit_, delete_}) push->setEnabled(selected);
}

void MainWindow::placeBeside(UserDialog& dialog) const {
    const QRect frame = frameGeometry();
    const QSize frameMargins = frame.size() - size();
    const int step = fontMetrics().height() * 2;
    const QRect screenArea = screen()->availableGeometry();
    const int index = static_cast<int>(userDialogs().size());
    dialog.move(cascadePosition(frame, dialog.size() + frameMargins, index, step, screenArea));
}

UserDialog* MainWindow::dialogFor(const std::string& name) const {
    for (UserDialog* dialog : userDialogs())
        if (dialog->userName() == name) return dialog;
    return nullptr;
}

// One dialog per user: two would each save what they read, the later undoing the earlier.
void MainWindow::open(const std::optional<std::string>& sourceName, const std::optional<std::string>& newName) {
    if (UserDialog* shown = dialogFor(newName.value_or(sourceName.value_or(std::string())))) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    UserDialog* dialog = openUserDialog(this, paths_.profile, sourceName, newName);
    if (!dialog) {
        // A refusal may come from a change another program made: the list shows it now.
        refreshUserList();
        selectUser(sourceName);
        return;
    }
    std::erase_if(dialogs_, [](const QPointer<UserDialog>& open) { return open.isNull(); });
    placeBeside(*dialog);
    dialogs_.emplace_back(dialog);
    connect(dialog, &UserDialog::saveRequested, this, [this, dialog] { save(*dialog); });
    dialog->show();
}

// Saves to the profile the dialog came from (dialogs never outlive a change of profile) and
// to the text file current now.
bool MainWindow::save(UserDialog& dialog) {
    if (!confirmProfile(dialog.profilePath(), &dialog)) return false;
    const std::string name = dialog.userName();
    const std::string text = paths_.text;
    std::string textFailure;
    const SaveResult result = dialog.saveUser(text, textFailure);
    if (result == SaveResult::refused) return false;
    refreshUserList();
    selectUser(result == SaveResult::discarded ? std::nullopt : std::optional<std::string>(name));
    const QString unwritten =
        QString(texts::kTextFileNotWritten).arg(QString::fromStdString(text), QString::fromStdString(textFailure));
    // The status bar keeps it in sight until a save writes the file.
    if (result == SaveResult::savedTextFileUnwritten) {
        statusBar_->showMessage(unwritten);
        QMessageBox::warning(this, texts::kWarningTitle, unwritten, QMessageBox::Ok);
    } else if (result == SaveResult::saved) {
        statusBar_->clearMessage();
    }
    return true;
}

// Asks about every dialog with unsaved changes; Cancel keeps the program running with all of
// them still open, and the dialogs given up are closed only once every answer is in.
bool MainWindow::closeUserDialogs() {
    for (UserDialog* dialog : userDialogs()) {
        if (!dialog->hasUnsavedChanges()) continue;
        const QMessageBox::StandardButton answer = askToSaveChanges(*dialog);
        if (answer == QMessageBox::Discard) continue;
        if (answer != QMessageBox::Save || !save(*dialog)) return false;
    }
    for (UserDialog* dialog : userDialogs()) dialog->discardUser();
    return true;
}

// A profile that is not there yet is created only on the administrator's word.
bool MainWindow::confirmProfile(const std::string& path, QWidget* boxParent) {
    if (profileExists(path)) return true;
    const QString shown = QString::fromStdString(shownPath(path));
    const auto answer = QMessageBox::question(boxParent, texts::kWarningTitle, QString(texts::kConfirmCreate).arg(shown),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return false;
    if (createProfile(path)) return true;
    QMessageBox::critical(boxParent, texts::kErrorTitle, QString(texts::kCannotCreate).arg(shown), QMessageBox::Ok);
    return false;
}

// The text export cuts its file to nothing first, so a database never becomes the text file.
bool MainWindow::refuseTextFile(const std::string& path) {
    const char* refusal = nullptr;
    switch (textFileUse({paths_.profile, path})) {
        case TextFileUse::fine: return false;
        case TextFileUse::isProfile: refusal = texts::kTextFileIsProfile; break;
        case TextFileUse::isDatabase: refusal = texts::kTextFileIsDatabase; break;
    }
    QMessageBox::critical(this, texts::kErrorTitle, QString(refusal).arg(QString::fromStdString(shownPath(path))), QMessageBox::Ok);
    return true;
}

void MainWindow::addUser() {
    if (const auto name = NameDialog::askName(texts::kAddUserTitle, this)) open(std::nullopt, name);
}

void MainWindow::copyUser() {
    const auto source = selectedUser();
    if (!source) return;
    if (const auto name = NameDialog::askName(texts::kAddUserTitle, this)) open(source, name);
}

void MainWindow::editUser() {
    if (const auto name = selectedUser()) open(name, std::nullopt);
}

// The text user file keeps the deleted user until the next save rewrites it. Nothing is
// selected afterwards, so a second Delete cannot remove a neighbour unasked.
void MainWindow::deleteUser() {
    const auto name = selectedUser();
    if (!name) return;
    const QString shownName = QString::fromStdString(*name);
    // The user's open dialog is asked about first: its save would bring the user back.
    UserDialog* open = dialogFor(*name);
    const auto answer = QMessageBox::question(
        this, texts::kWarningTitle, QString(open ? texts::kConfirmDeleteOpen : texts::kConfirmDelete).arg(shownName),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (open) open->discardUser();
    std::string failure;
    if (!velmora::deleteUser(paths_.profile, *name, &failure)) {
        QMessageBox::critical(this, texts::kErrorTitle,
                              QString(texts::kCannotDelete)
                                  .arg(shownName, QString::fromStdString(shownPath(paths_.profile)),
                                       QString::fromStdString(failure)),
                              QMessageBox::Ok);
        return;
    }
    delete users_->selectedItems().front();
    users_->setCurrentItem(nullptr);
    users_->clearSelection();
    followSelection();
}

std::optional<std::string> MainWindow::chooseFile(const std::string& current, const QString& filter) {
    // A database URI has no folder to start in (and its password must not become one).
    const QString start = isDatabaseUri(current) ? QString() : QFileInfo(QString::fromStdString(current)).absolutePath();
    QFileDialog dialog(this, texts::kProgramTitle, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A file that does not exist yet may be chosen: a profile after a question, a text file
    // is written at the next save.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// The open dialogs belong to the profile they came from: each changed one is saved there,
// discarded or keeps the old profile in use; the unchanged ones close.
void MainWindow::useIniFile() {
    const auto path = chooseFile(paths_.profile, "Profile files (*.ini *.INI);;All files (*)");
    if (!path) return;
    // The text export would cut the new profile to nothing at the next save.
    if (textFileUse({*path, paths_.text}) == TextFileUse::isProfile) {
        QMessageBox::critical(this, texts::kErrorTitle,
                              QString(texts::kProfileIsTextFile).arg(QString::fromStdString(shownPath(*path))),
                              QMessageBox::Ok);
        return;
    }
    if (!closeUserDialogs() || !confirmProfile(*path, this)) return;
    paths_.profile = *path;
    refreshUserList();
    selectUser(std::nullopt);
    reportUnreadableProfile();
}

// Only the path changes; the file is written at the next save.
void MainWindow::useTextFile() {
    const auto path = chooseFile(paths_.text, "Text user files (*.vlm *.VLM);;All files (*)");
    if (!path || refuseTextFile(*path)) return;
    paths_.text = *path;
    showFilePaths();
}

void MainWindow::showProductInformation() {
    QMessageBox box(QMessageBox::NoIcon, texts::kProgramTitle, texts::kProductInformation, QMessageBox::Ok, this);
    box.exec();
}

// Escape would otherwise close the window and with it the program.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return event->ignore();
    QDialog::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closeUserDialogs()) return event->ignore();
    QDialog::closeEvent(event);
}

}  // namespace velmora
