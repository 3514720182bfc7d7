// The editor's main window: the two files in use and the sorted list of users. It lists and
// dispatches, saves for the user dialogs it opened (one per user) and asks after their
// unsaved changes before the program ends or another profile is taken into use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "editor/editor_paths.h"

class QListWidget;
class QMenuBar;
class QPushButton;
class QStatusBar;

namespace velmora {

class PathField;
class UserDialog;

class MainWindow : public QDialog {
    Q_OBJECT
public:
    explicit MainWindow(EditorPaths paths, QWidget* parent = nullptr);
    ~MainWindow() override;

    const EditorPaths& paths() const { return paths_; }

    // The checks on the files given at start: asks before a missing profile is created and
    // refuses a text file that is the profile or another database.
    void checkStartFiles();

    bool refreshUserList();
    void showFilePaths();

    // The user dialogs still open, in the order they were opened.
    std::vector<UserDialog*> userDialogs() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QMenuBar* buildMenu();
    std::optional<std::string> selectedUser() const;
    void selectUser(const std::optional<std::string>& name);
    void followSelection();
    void addUser();
    void copyUser();
    void editUser();
    void deleteUser();
    void useIniFile();
    void useTextFile();
    void showProductInformation();
    void open(const std::optional<std::string>& sourceName, const std::optional<std::string>& newName);
    UserDialog* dialogFor(const std::string& name) const;
    void placeBeside(UserDialog& dialog) const;
    bool save(UserDialog& dialog);
    bool closeUserDialogs();
    bool confirmProfile(const std::string& path, QWidget* boxParent);
    bool refuseTextFile(const std::string& path);
    void reportUnreadableProfile();
    std::optional<std::string> chooseFile(const std::string& current, const QString& filter);

    EditorPaths paths_;
    PathField* textPath_;
    PathField* profilePath_;
    QListWidget* users_;
    QPushButton* copy_;
    QPushButton* edit_;
    QPushButton* delete_;
    QStatusBar* statusBar_;
    // Not children: a child window would always stay above this one.
    std::vector<QPointer<UserDialog>> dialogs_;
};

}  // namespace velmora
