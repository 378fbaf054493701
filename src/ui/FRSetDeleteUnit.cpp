#include "ui/FRSetDeleteUnit.h"

#include "ui_FRSetDeleteUnit.h"

TSetDeleteDlg::TSetDeleteDlg(QWidget* owner) : QDialog(owner), ui(new Ui::TSetDeleteDlg)
{
    ui->setupUi(this);
    connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TSetDeleteDlg::~TSetDeleteDlg()
{
    delete ui;
}
