// The Limits page: four fields of digits, empty for no limit.
#include "editor/limits_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Digits only, as many as a limit may have; the empty text is no limit.
constexpr int kLimitDigits = 19;

std::optional<std::string> limitOf(const QLineEdit* field) {
    const QString text = field->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

LimitsPage::LimitsPage(const UserRecord& record, QWidget* parent)
    : QWidget(parent),
      quotaBytes_(field("quotaBytes", record.quotaBytes)),
      quotaFiles_(field("quotaFiles", record.quotaFiles)),
      uploadRate_(field("uploadRate", record.uploadRate)),
      downloadRate_(field("downloadRate", record.downloadRate)) {
    auto* quotaBox = new QGroupBox("Quota under the root (empty: no limit)", this);
    auto* quotaLayout = new QFormLayout(quotaBox);
    quotaLayout->addRow("Most &bytes:", quotaBytes_);
    quotaLayout->addRow("Most &files:", quotaFiles_);

    auto* rateBox = new QGroupBox("Transfer rate in KiB/s (empty: no limit)", this);
    auto* rateLayout = new QFormLayout(rateBox);
    rateLayout->addRow("U&ploads:", uploadRate_);
    rateLayout->addRow("D&ownloads:", downloadRate_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(quotaBox);
    layout->addWidget(rateBox);
    layout->addStretch();
}

QLineEdit* LimitsPage::field(const char* name, const std::optional<std::string>& value) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString("[0-9]{0,%1}").arg(kLimitDigits)), edit));
    // A stored text the validator would not let anyone type stays as it is until changed.
    edit->setText(QString::fromStdString(value.value_or(std::string())));
    return edit;
}

void LimitsPage::collect(UserRecord& record) const {
    record.quotaBytes = limitOf(quotaBytes_);
    record.quotaFiles = limitOf(quotaFiles_);
    record.uploadRate = limitOf(uploadRate_);
    record.downloadRate = limitOf(downloadRate_);
}

}  // namespace velmora
