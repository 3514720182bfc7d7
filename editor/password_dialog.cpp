// The password dialog: password and verification in, the hash text out.
#include "editor/password_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/crypt.h"
#include "editor/message_texts.h"

namespace velmora {

namespace {

QLineEdit* hiddenField(const char* name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    // The field stops taking keys at the limit: nothing typed is cut off unseen.
    field->setMaxLength(PasswordDialog::kMaxLength);
    return field;
}

}  // namespace

// A plain bordered box over the page that opened it, without a title bar of its own.
PasswordDialog::PasswordDialog(HashChoice choice, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      password_(hiddenField("password", this)),
      verify_(hiddenField("verify", this)),
      choice_(choice) {
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);

    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fields->addRow(new QLabel("Password:", frame), password_);
    fields->addRow(new QLabel("Verify:", frame), verify_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, frame);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* inner = new QVBoxLayout(frame);
    inner->addLayout(fields);
    inner->addWidget(buttons);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    password_->setMinimumWidth(password_->fontMetrics().averageCharWidth() * 24);
}

void PasswordDialog::refuse(const char* text) {
    QMessageBox::critical(this, texts::kErrorTitle, text, QMessageBox::Ok);
}

void PasswordDialog::confirm() {
    const QString password = password_->text();
    const QString verification = verify_->text();
    if (password.isEmpty() || verification.isEmpty()) return refuse(texts::kPasswordFieldsEmpty);
    if (password != verification) return refuse(texts::kPasswordsDiffer);
    // The password's bytes are its UTF-8 text, as a console or an FTP client sends them.
    hash_ = newPasswordHash(password.toStdString(), choice_);
    // The crypt core refusing to hash leaves nothing that could be stored safely.
    if (hash_.empty()) return reject();
    accept();
}

std::optional<std::string> PasswordDialog::askHash(HashChoice choice, QWidget* parent) {
    PasswordDialog dialog(choice, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.hash();
}

}  // namespace velmora
