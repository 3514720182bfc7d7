// Takes a new password twice and gives back its hash text; the password itself is never kept.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "common/crypt.h"

class QLineEdit;

namespace velmora {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    // Each field takes at most this many characters, every one of them significant.
    static constexpr int kMaxLength = 127;

    // `choice`: the hash the profile wants for new passwords.
    PasswordDialog(HashChoice choice, QWidget* parent);

    // The hash text of the password, or nothing when the dialog was cancelled.
    static std::optional<std::string> askHash(HashChoice choice, QWidget* parent);

    const std::string& hash() const { return hash_; }

private:
    void confirm();
    void refuse(const char* text);

    QLineEdit* password_;
    QLineEdit* verify_;
    HashChoice choice_;
    std::string hash_;
};

}  // namespace velmora
