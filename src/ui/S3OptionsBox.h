// S3OptionsBox: the options of an s3:// target on the set dialog's Options tab (plain HTTP with its
// warning, region, credentials profile, the pinned certificate), shown only for such a target.
// The keys themselves are never typed here: they come from the environment or ~/.aws/credentials.
#pragma once

#include "ui/PinnedFingerprint.h"

#include <QGroupBox>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SetData;

class S3OptionsBox : public QGroupBox {
public:
    // Edits set's S3 fields in place; set outlives the box.
    S3OptionsBox(SetData& set, QWidget* parent);
    // Shown for an s3 target text only; the fields as the set holds them.
    void Refresh();

private:
    SetData& set;
    QCheckBox* httpBox;
    QLabel* httpWarning;
    QLineEdit* regionEdit;
    QLineEdit* profileEdit;
    QLabel* certLabel;
    QPushButton* certForgetBtn;
    std::unique_ptr<PinnedFingerprint> certPin;  // after the widgets it shows
};
