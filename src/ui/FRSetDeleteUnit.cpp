#include "ui/FRSetDeleteUnit.h"

#include "ui_FRSetDeleteUnit.h"

#include <QLabel>

TSetDeleteDlg::TSetDeleteDlg(QWidget* owner) : QDialog(owner), ui(new Ui::TSetDeleteDlg)
{
    ui->setupUi(this);
    connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    SetNameLabel = new QLabel(this);
    SetNameLabel->setObjectName(QStringLiteral("SetNameLabel"));
    SetNameLabel->setWordWrap(true);
    SetNameLabel->setTextFormat(Qt::PlainText);
    QFont bold = SetNameLabel->font();
    bold.setBold(true);
    SetNameLabel->setFont(bold);
    ui->BevelLayout->addWidget(SetNameLabel);
}

void TSetDeleteDlg::ShowSetName(const QString& name)
{
    SetNameLabel->setText(name);
}

TSetDeleteDlg::~TSetDeleteDlg()
{
    delete ui;
}
