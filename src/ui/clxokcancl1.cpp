/*
 * Puts the generated form on the dialog and ties its two buttons to the dialog's accept and
 * reject.
 */
#include "ui/clxokcancl1.h"

#include "ui_clxokcancl1.h"

TOKBottomDlg::TOKBottomDlg(QWidget* owner) : QDialog(owner), base(new Ui::TOKBottomDlg)
{
    base->setupUi(this);
    connect(base->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(base->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TOKBottomDlg::~TOKBottomDlg()
{
    delete base;
}
