#include "ui/FRAboutUnit.h"

#include "ui_FRAboutUnit.h"

#include <QApplication>
#include <QStyle>

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner), ui(new Ui::TAboutBox)
{
    ui->setupUi(this);
    ui->FormLayout->setAlignment(ui->OKButton, Qt::AlignHCenter);
    // The program's own icon once the application has one; until then the style's drive icon.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    ui->ProgramIcon->setPixmap(icon.pixmap(65, 65));
    connect(ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::ShowSetFolder(const QString& folder)
{
    ui->SetFolderLabel->setText(tr("Backup sets and settings are kept in %1").arg(folder));
}

TAboutBox::~TAboutBox()
{
    delete ui;
}
