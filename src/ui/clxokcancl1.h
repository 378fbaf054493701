// The plain OK/Cancel dialog that the small dialogs build on: a framed bevel above OK and Cancel.
#pragma once

#include <QDialog>

namespace Ui {
class TOKBottomDlg;
}

class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the form: OK (the default button) accepts, Cancel and Escape reject.
    explicit TOKBottomDlg(QWidget* owner = nullptr);
    ~TOKBottomDlg() override;

protected:
    // The base form's controls, for the dialogs that extend it (Bevel1, OKBtn, CancelBtn, ButtonLayout).
    Ui::TOKBottomDlg* base;
};
