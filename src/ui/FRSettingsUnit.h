// The settings dialog: edits the temp directory of a settings record.
#pragma once

#include "sets/FRSetDataUnit.h"
#include "ui/Pickers.h"
#include "ui/clxokcancl1.h"

class QPushButton;

namespace Ui {
class TSettingsDlg;
}

class TSettingsDlg : public TOKBottomDlg {
    Q_OBJECT
public:
    // Builds the dialog around the record it edits (which must outlive it) and shows its temp path.
    // Every change goes straight into the record; the caller keeps it only on OK.
    TSettingsDlg(AppData& settings, QWidget* owner);
    ~TSettingsDlg() override;

    // The picker of the temp directory; replaceable.
    FolderPicker TempDirDialog1 = PickFolder;

private:
    void FormCreate();
    void TempDirEditChange();
    void BrowseButtonClick();
    void HelpBtnClick();

    Ui::TSettingsDlg* ui;
    QPushButton* HelpBtn;
    AppData& Settings;
};
