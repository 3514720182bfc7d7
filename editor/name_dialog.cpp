// The name dialog of Add and Copy.
#include "editor/name_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/profile.h"
#include "editor/dialog_units.h"
#include "editor/message_texts.h"

namespace velmora {

NameDialog::NameDialog(const QString& title, QWidget* parent) : QDialog(parent), nameField_(new QLineEdit(this)) {
    setWindowTitle(title);
    nameField_->setObjectName("name");
    nameField_->setMaxLength(kMaxNameLength);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &NameDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameField_);
    layout->addStretch();
    layout->addWidget(buttons);
    resizeInDialogUnits(*this, 160, 50);
}

std::string NameDialog::name() const { return nameField_->text().toStdString(); }

// An empty name ends the dialog as if it had been cancelled; a name the text user file
// could not hold is refused and left to be corrected.
void NameDialog::confirm() {
    if (nameField_->text().isEmpty()) return reject();
    if (userNameCharacterProblem(name())) {
        QMessageBox::warning(this, texts::kWarningTitle, texts::kNameCharacters, QMessageBox::Ok);
        return;
    }
    accept();
}

std::optional<std::string> NameDialog::askName(const QString& title, QWidget* parent) {
    NameDialog dialog(title, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.name();
}

}  // namespace velmora
