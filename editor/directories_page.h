// The page for the login message file and the root directory.
#pragma once

#include <QWidget>

#include "editor/user_record.h"

class QLineEdit;

namespace velmora {

class DirectoriesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFieldLength = 260;

    DirectoriesPage(const UserRecord& record, QWidget* parent);

    void collect(UserRecord& record) const;

private:
    QLineEdit* loginMessage_;
    QLineEdit* root_;
};

}  // namespace velmora
