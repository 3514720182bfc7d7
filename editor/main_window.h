// The editor's main window: the two files in use and the sorted list of users. It lists and
// dispatches; the editing happens in the user dialogs it opens.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "editor/editor_paths.h"

class QLineEdit;
class QListWidget;
class QMenuBar;

namespace velmora {

class MainWindow : public QDialog {
    Q_OBJECT
public:
    explicit MainWindow(EditorPaths paths, QWidget* parent = nullptr);

    const EditorPaths& paths() const { return paths_; }

    bool refreshUserList();
    void showFilePaths();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QMenuBar* buildMenu();
    std::optional<std::string> selectedUser() const;
    void addUser();
    void copyUser();
    void editUser();
    void deleteUser();
    void useIniFile();
    void useTextFile();
    void showProductInformation();
    void open(const std::optional<std::string>& sourceName, const std::optional<std::string>& newName);
    std::optional<std::string> chooseFile(const std::string& current, const QString& filter);

    EditorPaths paths_;
    QLineEdit* textPath_;
    QLineEdit* profilePath_;
    QListWidget* users_;
};

}  // namespace velmora
