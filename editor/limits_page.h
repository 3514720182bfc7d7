// The page for the user's quota (most bytes and files under the root) and transfer rates.
#pragma once

#include <QWidget>

#include "editor/user_record.h"

class QLineEdit;

namespace velmora {

class LimitsPage : public QWidget {
    Q_OBJECT
public:
    LimitsPage(const UserRecord& record, QWidget* parent);

    // Each field's text as the limit's value: an empty field is no key (no limit); a field
    // left as it opened gives back exactly the stored text.
    void collect(UserRecord& record) const;

private:
    QLineEdit* field(const char* name, const std::optional<std::string>& value);

    QLineEdit* quotaBytes_;
    QLineEdit* quotaFiles_;
    QLineEdit* uploadRate_;
    QLineEdit* downloadRate_;
};

}  // namespace velmora
