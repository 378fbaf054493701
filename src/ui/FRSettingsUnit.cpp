/*
 * Edits the temp directory by typing or by browsing, and both ways write straight into the
 * caller's AppData record, so nothing is left to apply on OK. The constructor puts the generated
 * controls and a Help button into the base dialog, connects the signals, and last loads the stored
 * path into the field.
 */
#include "ui/FRSettingsUnit.h"

#include "ui/FormHelp.h"
#include "ui_FRSettingsUnit.h"
#include "ui_clxokcancl1.h"

#include <QPushButton>

namespace {
const QString SettingsKeyword = QStringLiteral("#applicationsettings");
}

TSettingsDlg::TSettingsDlg(AppData& settings, QWidget* owner)
    : TOKBottomDlg(owner), ui(new Ui::TSettingsDlg), HelpBtn(new QPushButton(this)), Settings(settings)
{
    setObjectName(QStringLiteral("SettingsDlg"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(321, 201);
    setProperty(HelpKeywordProperty, SettingsKeyword);
    ui->setupUi(base->Bevel1);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    HelpBtn->setText(QStringLiteral("&Help"));
    base->ButtonLayout->addWidget(HelpBtn);
    setTabOrder(base->CancelBtn, HelpBtn);

    connect(ui->TempDirEdit, &QLineEdit::textChanged, this, &TSettingsDlg::TempDirEditChange);
    connect(ui->BrowseButton, &QPushButton::clicked, this, &TSettingsDlg::BrowseButtonClick);
    connect(HelpBtn, &QPushButton::clicked, this, &TSettingsDlg::HelpBtnClick);
    InstallHelpKey(this);
    FormCreate();
}

TSettingsDlg::~TSettingsDlg()
{
    delete ui;
}

void TSettingsDlg::FormCreate()
{
    // The textChanged signal is already connected, so setting a path that differs from the field's
    // text runs TempDirEditChange, which writes the field's text back into the record.
    ui->TempDirEdit->setText(Settings.TempPath);
}

void TSettingsDlg::TempDirEditChange()
{
    // Kept exactly as typed: no separator conversion, no check that the folder exists.
    Settings.TempPath = ui->TempDirEdit->text();
}

void TSettingsDlg::BrowseButtonClick()
{
    const QString folder = TempDirDialog1(this, QStringLiteral("Select Temp Directory"), Settings.TempPath);
    // An empty result leaves both the record and the field as they were.
    if (folder.isEmpty())
        return;
    Settings.TempPath = folder;
    ui->TempDirEdit->setText(folder);
}

void TSettingsDlg::HelpBtnClick()
{
    ShowHelpKeyword(SettingsKeyword);
}
