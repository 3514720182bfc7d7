// Asks for the name of a new user (Add and Copy).
#pragma once

#include <optional>
#include <string>

#include <QDialog>

class QLineEdit;

namespace velmora {

class NameDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 32;

    NameDialog(const QString& title, QWidget* parent);

    // The name typed, or nothing when the dialog was cancelled or left empty.
    static std::optional<std::string> askName(const QString& title, QWidget* parent);

    std::string name() const;

private:
    void confirm();

    QLineEdit* nameField_;
};

}  // namespace velmora
