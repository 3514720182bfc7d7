// Takes a new password twice and gives back its hash text; the password itself is never kept.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

class QLineEdit;

namespace velmora {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    // Only this many characters of each field are read.
    static constexpr int kReadLength = 19;

    explicit PasswordDialog(QWidget* parent);

    // The hash text of the password, or nothing when the dialog was cancelled.
    static std::optional<std::string> askHash(QWidget* parent);

    const std::string& hash() const { return hash_; }

private:
    void confirm();
    void refuse(const char* text);

    QLineEdit* password_;
    QLineEdit* verify_;
    std::string hash_;
};

}  // namespace velmora
