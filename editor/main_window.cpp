#include "editor/main_window.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/profile.h"
#include "editor/dialog_units.h"
#include "editor/message_texts.h"
#include "editor/name_dialog.h"
#include "editor/user_dialog.h"

namespace velmora {

namespace {

// A path shown like a label, but one the keyboard can reach, scroll and copy from.
QLineEdit* pathField(const char* name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setStyleSheet("QLineEdit { background: transparent; }");
    return field;
}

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
      textPath_(pathField("textPath", this)),
      profilePath_(pathField("profilePath", this)),
      users_(new QListWidget(this)) {
    setWindowTitle(texts::kMainTitle);
    users_->setObjectName("users");
    users_->setSelectionMode(QAbstractItemView::SingleSelection);
    users_->setSortingEnabled(true);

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
    QPushButton* copy = button("&Copy", "copy", this);
    QPushButton* edit = button("&Edit", "edit", this);
    QPushButton* remove = button("&Delete", "delete", this);
    // Enter edits the selected user.
    edit->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* push : {add, copy, edit, remove}) buttons->addWidget(push);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(buildMenu());
    layout->addLayout(files);
    layout->addWidget(users_, 1);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &MainWindow::addUser);
    connect(copy, &QPushButton::clicked, this, &MainWindow::copyUser);
    connect(edit, &QPushButton::clicked, this, &MainWindow::editUser);
    connect(remove, &QPushButton::clicked, this, &MainWindow::deleteUser);
    connect(users_, &QListWidget::itemDoubleClicked, this, &MainWindow::editUser);

    setTabOrder(textPath_, profilePath_);
    setTabOrder(profilePath_, users_);
    setTabOrder(users_, add);
    users_->setFocus();
    resizeInDialogUnits(*this, 233, 195);
    refreshUserList();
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

void MainWindow::showFilePaths() {
    const auto show = [](QLineEdit* field, const std::string& path) {
        field->setText(QString::fromStdString(path));
        field->setToolTip(field->text());
        field->setCursorPosition(0);
    };
    show(profilePath_, paths_.profile);
    show(textPath_, paths_.text);
}

bool MainWindow::refreshUserList() {
    showFilePaths();
    users_->clear();
    for (const auto& name : listUsers(paths_.profile)) users_->addItem(QString::fromStdString(name));
    return true;
}

std::optional<std::string> MainWindow::selectedUser() const {
    const QList<QListWidgetItem*> selected = users_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front()->text().toStdString();
}

void MainWindow::open(const std::optional<std::string>& sourceName, const std::optional<std::string>& newName) {
    if (UserDialog* dialog = openUserDialog(this, paths_, sourceName, newName))
        connect(dialog, &UserDialog::saved, this, &MainWindow::refreshUserList);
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

// The text user file keeps the deleted user until the next save rewrites it.
void MainWindow::deleteUser() {
    const auto name = selectedUser();
    if (!name) return;
    const QString shownName = QString::fromStdString(*name);
    const auto answer = QMessageBox::question(this, texts::kWarningTitle, QString(texts::kConfirmDelete).arg(shownName),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (!velmora::deleteUser(paths_.profile, *name)) {
        QMessageBox::critical(this, texts::kErrorTitle,
                              QString(texts::kCannotDelete).arg(shownName, QString::fromStdString(paths_.profile)),
                              QMessageBox::Ok);
        return;
    }
    delete users_->selectedItems().front();
}

std::optional<std::string> MainWindow::chooseFile(const std::string& current, const QString& filter) {
    QFileDialog dialog(this, texts::kProgramTitle, QFileInfo(QString::fromStdString(current)).absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A file that does not exist yet is a fine choice: it starts empty.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void MainWindow::useIniFile() {
    if (const auto path = chooseFile(paths_.profile, "Profile files (*.ini *.INI);;All files (*)")) {
        paths_.profile = *path;
        refreshUserList();
    }
}

// Only the path changes; the file is written at the next save.
void MainWindow::useTextFile() {
    if (const auto path = chooseFile(paths_.text, "Text user files (*.vlm *.VLM);;All files (*)")) {
        paths_.text = *path;
        showFilePaths();
    }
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

}  // namespace velmora
