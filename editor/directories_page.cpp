// The Directories page: the login message file and root fields and what a save takes from them.
#include "editor/directories_page.h"

#include <algorithm>

#include <QLabel>
#include <QVBoxLayout>

#include "editor/drop_fields.h"
#include "editor/field_text.h"
#include "editor/real_path.h"

namespace velmora {

namespace {

QLineEdit* field(QLineEdit* edit, const char* name, const std::optional<std::string>& value) {
    const QString text = QString::fromStdString(value.value_or(std::string()));
    edit->setObjectName(name);
    // A longer value written by other means is shown whole: a field that cut it would save
    // the cut text back, though nobody edited it.
    edit->setMaxLength(std::max<int>(DirectoriesPage::kFieldLength, text.size()));
    edit->setText(text);
    return edit;
}

}  // namespace

DirectoriesPage::DirectoriesPage(const UserRecord& record, QWidget* parent) : QWidget(parent) {
    // A dropped text file is kept as the platform path the daemon opens; a dropped folder
    // becomes the real path of a root, whose trailing "/" the save takes off again.
    const DropConverter textFile = [](const std::string& path) {
        return droppedTextFile(platform::driveMap(), path);
    };
    const DropConverter folder = [](const std::string& path) { return droppedFolder(platform::driveMap(), path); };
    loginMessage_ = field(new DropLineEdit(textFile, QString(), this), "loginMessage", record.loginMessageFile);
    root_ = field(new DropLineEdit(folder, "/", this), "root", record.rootDir);

    auto* layout = new QVBoxLayout(this);
    auto* loginLabel = new QLabel("Login message file", this);
    loginLabel->setBuddy(loginMessage_);
    auto* rootLabel = new QLabel("Root directory", this);
    rootLabel->setBuddy(root_);
    layout->addWidget(loginLabel);
    layout->addWidget(loginMessage_);
    layout->addSpacing(loginMessage_->sizeHint().height() / 2);
    layout->addWidget(rootLabel);
    layout->addWidget(root_);
    layout->addStretch();
}

void DirectoriesPage::collect(UserRecord& record) const {
    // The login message file stays exactly as typed or dropped.
    const std::string loginMessage = loginMessage_->text().toStdString();
    record.loginMessageFile = loginMessage.empty() ? std::nullopt : std::optional<std::string>(loginMessage);
    record.rootDir = rootFromField(root_->text().toStdString());
}

}  // namespace velmora
