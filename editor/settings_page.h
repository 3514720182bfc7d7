// The page for the password and the login limit.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "editor/user_record.h"

class QPushButton;
class QRadioButton;
class QSpinBox;

namespace velmora {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinLogins = 1;
    static constexpr int kMaxLogins = 999;

    // `choice`: the hash new passwords get in the profile the user comes from.
    SettingsPage(const UserRecord& record, HashChoice choice, QWidget* parent);

    // "Normal" is chosen but no password was ever given: there is nothing to save for it.
    bool lacksPassword() const;

    // The limit field holds text that is no value yet (it was emptied and not left).
    bool limitBeingTyped() const;

    void collect(UserRecord& record) const;

private:
    void chooseNormal();
    void changePassword();
    void showPasswordState(PasswordState state);
    void showLimit(long maxLogins);

    QRadioButton* none_;
    QRadioButton* guest_;
    QRadioButton* normal_;
    QPushButton* change_;
    QRadioButton* noLimit_;
    QRadioButton* limited_;
    QSpinBox* limit_;
    HashChoice choice_;
    // Kept while "None" or "E-Mail" is chosen, so choosing "Normal" again brings it back.
    std::optional<std::string> heldHash_;
};

}  // namespace velmora
