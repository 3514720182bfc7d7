// The Settings page: password state, the password dialog behind it, and the login limit.
#include "editor/settings_page.h"

#include <algorithm>
#include <limits>

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/message_texts.h"
#include "editor/password_dialog.h"

namespace velmora {

namespace {

QRadioButton* radio(const char* text, const char* name, QWidget* parent) {
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    return button;
}

// Tab enters a group of radio buttons at its checked button; the arrow keys move within it.
// Only the checked button is in the tab chain, the others take the focus by click or arrow.
void tabToCheckedButton(QButtonGroup* group) {
    const auto follow = [group] {
        for (QAbstractButton* button : group->buttons())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    QObject::connect(group, &QButtonGroup::buttonToggled, group, follow);
    follow();
}

// The login limit field. What it shows when the dialog is saved is what is saved: a leading
// "0" is refused as it is typed, and Enter on a field left empty puts the value back in sight
// instead of saving a value the field no longer showed.
class LimitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override {
        if (input.startsWith('0')) return QValidator::Invalid;
        return QSpinBox::validate(input, pos);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!enter || hasAcceptableInput()) return QSpinBox::keyPressEvent(event);
        // Consumed here, so the dialog's default button is not pressed.
        interpretText();
        selectAll();
        event->accept();
    }
};

}  // namespace

SettingsPage::SettingsPage(const UserRecord& record, HashChoice choice, QWidget* parent)
    : QWidget(parent),
      none_(radio("None", "none", this)),
      guest_(radio("E-Mail", "email", this)),
      normal_(radio("Normal", "normal", this)),
      change_(new QPushButton("Change", this)),
      noLimit_(radio("No limit", "noLimit", this)),
      limited_(radio("Limited to", "limited", this)),
      limit_(new LimitSpinBox(this)),
      choice_(choice) {
    change_->setObjectName("change");
    limit_->setObjectName("limit");

    auto* passwordBox = new QGroupBox("Password", this);
    auto* passwordGroup = new QButtonGroup(passwordBox);
    auto* passwordLayout = new QGridLayout(passwordBox);
    int row = 0;
    for (QRadioButton* button : {none_, guest_, normal_}) {
        passwordGroup->addButton(button);
        passwordLayout->addWidget(button, row++, 0);
    }
    tabToCheckedButton(passwordGroup);
    passwordLayout->addWidget(change_, 2, 1);
    passwordLayout->setColumnStretch(2, 1);

    auto* limitBox = new QGroupBox("Number allowed", this);
    auto* limitGroup = new QButtonGroup(limitBox);
    limitGroup->addButton(noLimit_);
    limitGroup->addButton(limited_);
    tabToCheckedButton(limitGroup);
    auto* limitLayout = new QGridLayout(limitBox);
    limitLayout->addWidget(noLimit_, 0, 0);
    limitLayout->addWidget(limited_, 1, 0);
    limitLayout->addWidget(limit_, 1, 1);
    limitLayout->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(passwordBox);
    layout->addWidget(limitBox);
    layout->addStretch();
    setTabOrder(normal_, change_);
    setTabOrder(change_, noLimit_);
    setTabOrder(limited_, limit_);

    // An empty stored text is no password anyone can give: the page holds no hash for it.
    if (record.password == PasswordState::text && !record.passwordText.empty()) heldHash_ = record.passwordText;
    showPasswordState(record.password);
    showLimit(record.maxLogins);

    // Only the administrator's clicks act; setting the buttons above does not.
    connect(none_, &QRadioButton::clicked, this, [this] { change_->setEnabled(false); });
    connect(guest_, &QRadioButton::clicked, this, [this] { change_->setEnabled(false); });
    connect(normal_, &QRadioButton::clicked, this, &SettingsPage::chooseNormal);
    connect(change_, &QPushButton::clicked, this, &SettingsPage::changePassword);
    connect(noLimit_, &QRadioButton::clicked, this, [this] { limit_->setEnabled(false); });
    connect(limited_, &QRadioButton::clicked, this, [this] { limit_->setEnabled(true); });
}

void SettingsPage::showPasswordState(PasswordState state) {
    switch (state) {
        case PasswordState::none: none_->setChecked(true); break;
        case PasswordState::guest: guest_->setChecked(true); break;
        case PasswordState::text: normal_->setChecked(true); break;
    }
    change_->setEnabled(state == PasswordState::text);
}

void SettingsPage::showLimit(long maxLogins) {
    (maxLogins == 0 ? noLimit_ : limited_)->setChecked(true);
    // A higher limit written by other means stays as it is unless the administrator changes it.
    const long highest = std::clamp<long>(maxLogins, kMaxLogins, std::numeric_limits<int>::max());
    limit_->setRange(kMinLogins, static_cast<int>(highest));
    limit_->setValue(static_cast<int>(std::clamp<long>(maxLogins, kMinLogins, highest)));
    limit_->setEnabled(maxLogins != 0);
}

void SettingsPage::chooseNormal() {
    change_->setEnabled(true);
    if (heldHash_) return;
    heldHash_ = PasswordDialog::askHash(choice_, this);
    if (!heldHash_) QMessageBox::warning(this, texts::kWarningTitle, texts::kNoPassword, QMessageBox::Ok);
}

void SettingsPage::changePassword() {
    if (auto hash = PasswordDialog::askHash(choice_, this)) heldHash_ = std::move(hash);
}

bool SettingsPage::limitBeingTyped() const { return limit_->isEnabled() && !limit_->hasAcceptableInput(); }

bool SettingsPage::lacksPassword() const { return normal_->isChecked() && !heldHash_; }

void SettingsPage::collect(UserRecord& record) const {
    record.passwordText.clear();
    if (none_->isChecked()) {
        record.password = PasswordState::none;
    } else if (guest_->isChecked()) {
        record.password = PasswordState::guest;
    } else {
        record.password = PasswordState::text;
        record.passwordText = heldHash_.value_or(std::string());
    }
    record.maxLogins = noLimit_->isChecked() ? 0 : limit_->value();
}

}  // namespace velmora
