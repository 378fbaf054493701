/*
 * Shows and edits the S3 options of a set, writing each change straight into it, with no separate
 * apply step. The constructor builds the widgets, connects them and ends with Refresh, which
 * carries the set's fields back into the widgets. Refresh also shows the box only for an S3 target
 * path; nothing here watches that path, so Refresh has to be called after it changes. The set is
 * held by reference and must outlive the box.
 */
#include "ui/S3OptionsBox.h"

#include "sets/FRSetDataUnit.h"
#include "targets/S3TargetText.h"
#include "ui/PinnedFingerprint.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

S3OptionsBox::S3OptionsBox(SetData& edited, QWidget* parent) : QGroupBox(tr("S3 store"), parent), set(edited)
{
    setObjectName(QStringLiteral("S3OptionsBox"));
    auto* form = new QFormLayout(this);

    httpBox = new QCheckBox(tr("Plain HTTP (no TLS)"), this);
    httpBox->setObjectName(QStringLiteral("S3HttpBox"));
    form->addRow(httpBox);
    httpWarning = new QLabel(tr("Warning: over plain HTTP your data crosses the network in clear, readable by anyone "
                                "on the way. Use it only inside a network you trust."),
                             this);
    httpWarning->setObjectName(QStringLiteral("S3HttpWarning"));
    httpWarning->setWordWrap(true);
    httpWarning->setStyleSheet(QStringLiteral("color: #b00000"));
    form->addRow(httpWarning);

    regionEdit = new QLineEdit(this);
    regionEdit->setObjectName(QStringLiteral("S3RegionEdit"));
    regionEdit->setPlaceholderText(QStringLiteral("us-east-1"));
    form->addRow(tr("Region:"), regionEdit);
    profileEdit = new QLineEdit(this);
    profileEdit->setObjectName(QStringLiteral("S3ProfileEdit"));
    profileEdit->setPlaceholderText(QStringLiteral("default"));
    profileEdit->setToolTip(tr("The profile of ~/.aws/credentials that holds the keys; AWS_ACCESS_KEY_ID and "
                               "AWS_SECRET_ACCESS_KEY in the environment come first"));
    form->addRow(tr("Credentials profile:"), profileEdit);

    auto* certRow = new QHBoxLayout;
    certLabel = new QLabel(this);
    certLabel->setObjectName(QStringLiteral("S3CertLabel"));
    certLabel->setWordWrap(true);
    certLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    certRow->addWidget(certLabel, 1);
    certForgetBtn = new QPushButton(tr("Forget"), this);
    certForgetBtn->setObjectName(QStringLiteral("S3CertForgetBtn"));
    certForgetBtn->setToolTip(tr("Forget the pinned certificate: the next connection asks again"));
    // In a dialog, Enter can press an auto-default button; this one would then drop the pin by
    // accident.
    certForgetBtn->setAutoDefault(false);
    certRow->addWidget(certForgetBtn);
    form->addRow(certRow);

    connect(httpBox, &QCheckBox::toggled, this, [this](bool on) {
        set.S3Http = on ? 1 : 0;
        httpWarning->setVisible(on);
    });
    connect(regionEdit, &QLineEdit::textChanged, this, [this](const QString& text) { set.S3Region = text.trimmed(); });
    connect(profileEdit, &QLineEdit::textChanged, this, [this](const QString& text) { set.S3Profile = text.trimmed(); });
    // Made once its label and button exist, and before Refresh, which calls Show on it.
    certPin = std::make_unique<PinnedFingerprint>(*certLabel, *certForgetBtn, set.S3Cert,
                                                  tr("Pinned store certificate (SHA-256):"),
                                                  tr("No store certificate pinned."), [] { return true; });
    Refresh();
}

void S3OptionsBox::Refresh()
{
    setVisible(IsS3TargetText(set.TargetPath));
    // The set's fields are read before any handler can write them back.
    const SetData fields = set;
    httpBox->setChecked(fields.S3Http != 0);
    // Set here as well as in the toggled handler: that signal comes only on a change, so a new,
    // unchecked box with S3Http 0 would leave the warning visible.
    httpWarning->setVisible(fields.S3Http != 0);
    // Setting the text moves the cursor to the end, so a field that already matches is left alone.
    // The handlers store trimmed text, so typed outer spaces count as a difference and go on the
    // next Refresh.
    if (regionEdit->text() != fields.S3Region)
        regionEdit->setText(fields.S3Region);
    if (profileEdit->text() != fields.S3Profile)
        profileEdit->setText(fields.S3Profile);
    certPin->Show();
}

