#include "ui/FRSetPropertiesUnit.h"

#include "platform/PathText.h"
#include "sets/FRSetCatalogUnit.h"
#include "targets/TargetText.h"
#include "ui/FormHelp.h"
#include "ui/MessageDisplay.h"
#include "targets/S3TargetText.h"
#include "ui/PinnedFingerprint.h"
#include "ui/S3OptionsBox.h"
#include "ui/RetentionTab.h"
#include "ui/ScheduleTab.h"
#include "ui/ServerTargetDialog.h"
#include "ui_FRSetPropertiesUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

namespace {

QString MasksFullText()
{
    return QStringLiteral("A mask list holds at most %1 masks.").arg(MaxSetMasks);
}

QString ItemsFullText()
{
    return QStringLiteral("A backup set holds at most %1 items.").arg(MaxSetItems);
}

// The first selected row of a list box, or -1 when none is selected.
int FirstSelectedRow(const QListWidget* box)
{
    int first = -1;
    for (const QModelIndex& index : box->selectionModel()->selectedIndexes()) {
        if (first < 0 || index.row() < first)
            first = index.row();
    }
    return first;
}

// Deletes a row and leaves no row selected: Qt would select the next one, and a second click on
// Remove would then take away an entry the user never chose.
void RemoveRow(QListWidget* box, int row)
{
    delete box->takeItem(row);
    box->clearSelection();
}

}  // namespace

TSetPropDlg::TSetPropDlg(SetData& set, QWidget* owner, NameInUse nameInUse, FileNameRefusal fileNameRefusal)
    : QDialog(owner), ui(new Ui::TSetPropDlg), EditedSet(set), nameInUse(std::move(nameInUse)),
      fileNameRefusal(std::move(fileNameRefusal))
{
    ui->setupUi(this);
    AddS3Options();
    ConnectHandlers();
    InstallHelpKey(this);
    FormCreate();
}

void TSetPropDlg::AddS3Options()
{
    s3Box = new S3OptionsBox(EditedSet, ui->OptionsTabSheet);
    auto* tab = static_cast<QBoxLayout*>(ui->OptionsTabSheet->layout());
    tab->insertWidget(tab->indexOf(ui->FtpCertLayout) + 1, s3Box);
}

TSetPropDlg::~TSetPropDlg()
{
    delete ui;
}

void TSetPropDlg::ConnectHandlers()
{
    // A control only triggers its action; the action runs the handler.
    const auto tie = [this](auto* control, auto signal, QAction* action, void (TSetPropDlg::*handler)()) {
        connect(control, signal, action, &QAction::trigger);
        connect(action, &QAction::triggered, this, handler);
    };
    tie(ui->SetNameEdit, &QLineEdit::textChanged, ui->SetNameEditAction, &TSetPropDlg::SetNameEditActionExecute);
    tie(ui->TargetPathEdit, &QLineEdit::textChanged, ui->TargetPathEditAction,
        &TSetPropDlg::TargetPathEditActionExecute);

    tie(ui->IncrementalBox, &QCheckBox::stateChanged, ui->IncBoxAction, &TSetPropDlg::IncBoxActionExecute);
    tie(ui->ZipBox, &QCheckBox::stateChanged, ui->ZipBoxAction, &TSetPropDlg::ZipBoxActionExecute);
    tie(ui->TimestampBox, &QCheckBox::stateChanged, ui->TimestampBoxAction, &TSetPropDlg::TimestampBoxActionExecute);
    tie(ui->MultiBox, &QCheckBox::stateChanged, ui->MultiBoxAction, &TSetPropDlg::MultiBoxActionExecute);
    tie(ui->FullBox, &QCheckBox::stateChanged, ui->FullTargetBoxAction, &TSetPropDlg::FullTargetBoxActionExecute);
    tie(ui->TempBox, &QCheckBox::stateChanged, ui->TempDirBoxAction, &TSetPropDlg::TempDirBoxActionExecute);
    tie(ui->NewerBox, &QCheckBox::stateChanged, ui->NewerBoxAction, &TSetPropDlg::NewerBoxActionExecute);
    tie(ui->FtpTlsBox, &QCheckBox::stateChanged, ui->FtpTlsBoxAction, &TSetPropDlg::FtpTlsBoxActionExecute);
    tie(ui->VerifyBox, &QCheckBox::stateChanged, ui->VerifyBoxAction, &TSetPropDlg::VerifyBoxActionExecute);
    tie(ui->EncryptBox, &QCheckBox::stateChanged, ui->EncryptBoxAction, &TSetPropDlg::EncryptBoxActionExecute);

    const auto click = &QPushButton::clicked;
    tie(ui->TargetPathBrowseBtn, click, ui->TargetPathBtnAction, &TSetPropDlg::TargetPathBtnActionExecute);
    tie(ui->IncMaskAddBtn, click, ui->IncMaskAddBtnAction, &TSetPropDlg::IncMaskAddBtnActionExecute);
    tie(ui->IncMaskRemoveBtn, click, ui->IncMaskRemoveBtnAction, &TSetPropDlg::IncMaskRemoveBtnActionExecute);
    tie(ui->ExMaskAddBtn, click, ui->ExMaskAddBtnAction, &TSetPropDlg::ExMaskAddBtnActionExecute);
    tie(ui->ExMaskRemoveBtn, click, ui->ExMaskRemoveBtnAction, &TSetPropDlg::ExMaskRemoveBtnActionExecute);
    tie(ui->CompIncMaskIncBtn, click, ui->CompIncMaskAddBtnAction, &TSetPropDlg::CompIncMaskAddBtnActionExecute);
    tie(ui->CompIncMaskRemoveBtn, click, ui->CompIncMaskRemoveBtnAction,
        &TSetPropDlg::CompIncMaskRemoveBtnActionExecute);
    tie(ui->CompExMaskAddBtn, click, ui->CompExMaskAddBtnAction, &TSetPropDlg::CompExMaskAddBtnActionExecute);
    tie(ui->CompExMaskRemoveBtn, click, ui->CompExMaskRemoveBtnAction,
        &TSetPropDlg::CompExMaskRemoveBtnActionExecute);
    tie(ui->ItemAddBtn, click, ui->ItemAddBtnAction, &TSetPropDlg::ItemAddBtnActionExecute);
    tie(ui->ItemAddDirBtn, click, ui->ItemAddDirBtnAction, &TSetPropDlg::ItemAddDirBtnActionExecute);
    tie(ui->ItemRemoveBtn, click, ui->ItemRemoveBtnAction, &TSetPropDlg::ItemRemoveBtnActionExecute);

    connect(ui->TargetServerBtn, click, this, &TSetPropDlg::TargetServerBtnClick);
    // Forget drops the pin: the next connection to a server that the system (or known_hosts) does
    // not vouch for asks again.
    ftpCertPin = std::make_unique<PinnedFingerprint>(
        *ui->FtpCertLabel, *ui->FtpCertForgetBtn, EditedSet.FtpCert, QStringLiteral("Pinned server certificate (SHA-256):"),
        QStringLiteral("No server certificate pinned."),
        [this] { return TargetKindOf(EditedSet.TargetPath) == TargetKind::Ftp; });
    sftpHostKeyPin = std::make_unique<PinnedFingerprint>(
        *ui->SftpHostKeyLabel, *ui->SftpHostKeyForgetBtn, EditedSet.SftpHostKey, QStringLiteral("Pinned host key:"),
        QStringLiteral("No host key pinned: known_hosts decides."),
        [this] { return TargetKindOf(EditedSet.TargetPath) == TargetKind::Sftp; });
    connect(ui->SftpKeyEdit, &QLineEdit::textChanged, this, [this](const QString& text) { EditedSet.SftpKey = text.trimmed(); });
    ConnectTypedMasks();

    connect(ui->OKBtn, click, this, &TSetPropDlg::OKBtnClick);
    connect(ui->CancelBtn, click, this, &QDialog::reject);
    connect(ui->HelpBtn, click, this, &TSetPropDlg::HelpBtnClick);
}

void TSetPropDlg::FormCreate()
{
    ui->TargetPathEdit->setPlaceholderText(QStringLiteral("A folder, or Server... for ftp://user:password@host:port/folder"));
    ui->SetNameEdit->setText(EditedSet.Name);
    UpdateOKBtn();
    ftpCertPin->Show();
    ui->SftpKeyEdit->setText(EditedSet.SftpKey);
    ShowSftpKeys();
    ui->TargetPathEdit->setText(EditedSet.TargetPath);

    // Each box reads its field only now: the handlers of the boxes set before it may have changed it.
    ui->NewerBox->setChecked(EditedSet.Newer != 0);
    ui->ZipBox->setChecked(EditedSet.Compress != 0);
    ui->IncrementalBox->setChecked(EditedSet.Type != 0);
    ui->TimestampBox->setChecked(EditedSet.Timestamp != 0);
    ui->MultiBox->setChecked(EditedSet.TargetType != 0);
    ui->FullBox->setChecked(EditedSet.FullTargetPath != 0);
    ui->TempBox->setChecked(EditedSet.UseTemp != 0);
    ui->FtpTlsBox->setChecked(EditedSet.FtpTls != 0);
    ui->VerifyBox->setChecked(EditedSet.Verify != 0);
    ui->EncryptBox->setChecked(EditedSet.Encrypt != 0);
    // A record whose boxes all start as built (options 0, no target) runs no handler above; the rules
    // must still bring it into line. On a record already in line this changes nothing.
    UpdateOptionBoxes();

    const auto fill = [](QListWidget* box, const MaskList& masks) {
        for (const QString& mask : masks)
            box->addItem(mask);
    };
    fill(ui->IncMaskLBox, EditedSet.IncludeMasks);
    fill(ui->ExMaskLBox, EditedSet.ExcludeMasks);
    fill(ui->CompIncMaskLBox, EditedSet.CompressIncludeMasks);
    fill(ui->CompExMaskLBox, EditedSet.CompressExcludeMasks);
    for (const ItemData& item : EditedSet.Items)
        ui->ItemLBox->addItem(item.Path);

    ui->SetPropPageControl->setCurrentWidget(ui->OptionsTabSheet);
    // A new set needs its name first; an edited one keeps its name from a stray key.
    if (EditedSet.Name.isEmpty())
        ui->SetNameEdit->setFocus();
}

void TSetPropDlg::UpdateOptionBoxes()
{
    // Each rule drives a box toward one fixed state, so the nested calls come to an end.
    if (TargetKindOf(EditedSet.TargetPath) == TargetKind::S3) {
        // Archives are built in the temp folder and then sent; Newer reads the times the objects carry.
        ui->TempBox->setChecked(true);
        ui->TempBox->setEnabled(false);
        ui->NewerBox->setEnabled(true);
        ui->FtpTlsBox->setEnabled(false);
    } else if (TargetKindOf(EditedSet.TargetPath) == TargetKind::Ftp) {
        ui->TempBox->setChecked(true);
        ui->TempBox->setEnabled(false);
        ui->NewerBox->setChecked(false);
        ui->NewerBox->setEnabled(false);
        ui->FtpTlsBox->setEnabled(true);
    } else {
        ui->TempBox->setEnabled(true);
        ui->NewerBox->setEnabled(true);
        // TLS means nothing to a local target; the choice is kept for when it becomes an ftp one.
        ui->FtpTlsBox->setEnabled(false);
    }

    if (EditedSet.Newer != 0) {
        ui->ZipBox->setChecked(false);
        ui->ZipBox->setEnabled(false);
    } else {
        ui->ZipBox->setEnabled(true);
    }

    if (EditedSet.Compress != 0) {
        ui->MultiBox->setEnabled(true);
        ui->EncryptBox->setEnabled(true);
    } else {
        ui->MultiBox->setChecked(true);
        ui->MultiBox->setEnabled(false);
        // Only zip archives are encrypted: plain copies stay as they are.
        ui->EncryptBox->setChecked(false);
        ui->EncryptBox->setEnabled(false);
    }
}

void TSetPropDlg::StoreOption(int& field, const QCheckBox* box)
{
    field = box->isChecked() ? 1 : 0;
    UpdateOptionBoxes();
}

void TSetPropDlg::SetNameEditActionExecute()
{
    EditedSet.Name = ui->SetNameEdit->text();
    UpdateOKBtn();
}

void TSetPropDlg::UpdateOKBtn()
{
    // A set without a name would be thrown away with everything typed for it, or saved as ".ini".
    ui->OKBtn->setEnabled(!EditedSet.Name.isEmpty());
    ui->OKBtn->setToolTip(EditedSet.Name.isEmpty() ? QStringLiteral("Type a name for the set first") : QString());
}

void TSetPropDlg::TargetPathEditActionExecute()
{
    EditedSet.TargetPath = ui->TargetPathEdit->text();
    UpdateOptionBoxes();
    ftpCertPin->Show();
    ShowSftpKeys();
    s3Box->Refresh();
}

void TSetPropDlg::TargetServerBtnClick()
{
    ServerTargetDialog dialog(EditedSet.TargetPath, this);
    if (ExecServerDialog(dialog) != QDialog::Accepted)
        return;
    const ServerTarget target = dialog.Target();
    if (!ServerTargetRefusal(target).isEmpty())
        return;
    ui->TargetPathEdit->setText(ServerTargetText(target));
}

void TSetPropDlg::ShowSftpKeys()
{
    const bool sftp = TargetKindOf(EditedSet.TargetPath) == TargetKind::Sftp;
    ui->SftpKeyLabel->setVisible(sftp || !EditedSet.SftpKey.isEmpty());
    ui->SftpKeyEdit->setVisible(sftp || !EditedSet.SftpKey.isEmpty());
    sftpHostKeyPin->Show();
}

void TSetPropDlg::IncBoxActionExecute()
{
    StoreOption(EditedSet.Type, ui->IncrementalBox);
}

void TSetPropDlg::ZipBoxActionExecute()
{
    StoreOption(EditedSet.Compress, ui->ZipBox);
}

void TSetPropDlg::TimestampBoxActionExecute()
{
    StoreOption(EditedSet.Timestamp, ui->TimestampBox);
}

void TSetPropDlg::MultiBoxActionExecute()
{
    StoreOption(EditedSet.TargetType, ui->MultiBox);
}

void TSetPropDlg::FullTargetBoxActionExecute()
{
    StoreOption(EditedSet.FullTargetPath, ui->FullBox);
}

void TSetPropDlg::TempDirBoxActionExecute()
{
    StoreOption(EditedSet.UseTemp, ui->TempBox);
}

void TSetPropDlg::NewerBoxActionExecute()
{
    StoreOption(EditedSet.Newer, ui->NewerBox);
}

void TSetPropDlg::FtpTlsBoxActionExecute()
{
    StoreOption(EditedSet.FtpTls, ui->FtpTlsBox);
}

void TSetPropDlg::EncryptBoxActionExecute()
{
    StoreOption(EditedSet.Encrypt, ui->EncryptBox);
}

void TSetPropDlg::VerifyBoxActionExecute()
{
    StoreOption(EditedSet.Verify, ui->VerifyBox);
}

void TSetPropDlg::TargetPathBtnActionExecute()
{
    const QString current = TargetKindOf(EditedSet.TargetPath) != TargetKind::Folder ? QString() : EditedSet.TargetPath;
    const QString folder = TargetPathDialog(this, QStringLiteral("Select Target Path"), current);
    if (folder.isEmpty())
        return;
    EditedSet.TargetPath = folder;
    ui->TargetPathEdit->setText(folder);
}

void TSetPropDlg::AddMask(MaskList& masks, QLineEdit* edit, QListWidget* box)
{
    if (!masks.Append(edit->text())) {
        ShowMessage(MasksFullText());
        return;
    }
    box->addItem(edit->text());
    edit->clear();
}

void TSetPropDlg::ConnectTypedMasks()
{
    const std::pair<QLineEdit*, QAction*> edits[] = {
        {ui->IncMaskEdit, ui->IncMaskAddBtnAction},
        {ui->ExMaskEdit, ui->ExMaskAddBtnAction},
        {ui->CompIncMaskEdit, ui->CompIncMaskAddBtnAction},
        {ui->CompExMaskEdit, ui->CompExMaskAddBtnAction},
    };
    for (const auto& [edit, add] : edits)
        connect(edit, &QLineEdit::returnPressed, add, &QAction::trigger);
}

void TSetPropDlg::AddTypedMasks()
{
    const std::pair<QLineEdit*, QAction*> edits[] = {
        {ui->IncMaskEdit, ui->IncMaskAddBtnAction},
        {ui->ExMaskEdit, ui->ExMaskAddBtnAction},
        {ui->CompIncMaskEdit, ui->CompIncMaskAddBtnAction},
        {ui->CompExMaskEdit, ui->CompExMaskAddBtnAction},
    };
    for (const auto& [edit, add] : edits)
        if (!edit->text().isEmpty())
            add->trigger();
}

void TSetPropDlg::RemoveMask(MaskList& masks, QListWidget* box)
{
    const int row = FirstSelectedRow(box);
    if (row < 0)
        return;
    masks.RemoveAt(row);
    RemoveRow(box, row);
}

void TSetPropDlg::IncMaskAddBtnActionExecute()
{
    AddMask(EditedSet.IncludeMasks, ui->IncMaskEdit, ui->IncMaskLBox);
}

void TSetPropDlg::IncMaskRemoveBtnActionExecute()
{
    RemoveMask(EditedSet.IncludeMasks, ui->IncMaskLBox);
}

void TSetPropDlg::ExMaskAddBtnActionExecute()
{
    AddMask(EditedSet.ExcludeMasks, ui->ExMaskEdit, ui->ExMaskLBox);
}

void TSetPropDlg::ExMaskRemoveBtnActionExecute()
{
    RemoveMask(EditedSet.ExcludeMasks, ui->ExMaskLBox);
}

void TSetPropDlg::CompIncMaskAddBtnActionExecute()
{
    AddMask(EditedSet.CompressIncludeMasks, ui->CompIncMaskEdit, ui->CompIncMaskLBox);
}

void TSetPropDlg::CompIncMaskRemoveBtnActionExecute()
{
    RemoveMask(EditedSet.CompressIncludeMasks, ui->CompIncMaskLBox);
}

void TSetPropDlg::CompExMaskAddBtnActionExecute()
{
    AddMask(EditedSet.CompressExcludeMasks, ui->CompExMaskEdit, ui->CompExMaskLBox);
}

void TSetPropDlg::CompExMaskRemoveBtnActionExecute()
{
    RemoveMask(EditedSet.CompressExcludeMasks, ui->CompExMaskLBox);
}

bool TSetPropDlg::AddItem(const QString& path)
{
    if (!EditedSet.Items.Append(ItemData{path, 0})) {
        ShowMessage(ItemsFullText());
        return false;
    }
    ui->ItemLBox->addItem(path);
    return true;
}

void TSetPropDlg::ItemAddBtnActionExecute()
{
    const QStringList files = ItemAddDialog(this, QStringLiteral("Select Files"), QStringLiteral("All Files (*)"));
    for (const QString& file : files) {
        if (!AddItem(file))
            break;
    }
}

void TSetPropDlg::ItemAddDirBtnActionExecute()
{
    const QString folder = ItemAddDirDialog(this, QStringLiteral("Select Directory"), QString());
    if (!folder.isEmpty())
        AddItem(folder);
}

void TSetPropDlg::ItemRemoveBtnActionExecute()
{
    const int row = FirstSelectedRow(ui->ItemLBox);
    if (row < 0)
        return;
    EditedSet.Items.RemoveAt(row);
    RemoveRow(ui->ItemLBox, row);
}

void TSetPropDlg::HelpBtnClick()
{
    ShowHelpKeyword(HelpKeywordOf(ui->SetPropPageControl->currentWidget()));
}

QString TSetPropDlg::NameRefusal() const
{
    const QString& name = EditedSet.Name;
    // The name is the base of the set's file name: it must stay one file in the set folder.
    if (!IsPlainFileName(name))
        return QStringLiteral("\"%1\" cannot name a set file: use a plain file name.").arg(name);
    if (fileNameRefusal) {
        const QString refusal = fileNameRefusal(name);
        if (!refusal.isEmpty())
            return refusal;
    }
    if (nameInUse && nameInUse(name))
        return QStringLiteral("Another backup set is already named \"%1\".").arg(name);
    return QString();
}

void TSetPropDlg::OKBtnClick()
{
    const QString refusal = NameRefusal();
    if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        ui->SetPropPageControl->setCurrentWidget(ui->OptionsTabSheet);
        ui->SetNameEdit->setFocus();
        return;
    }
    if (TargetKindOf(EditedSet.TargetPath) == TargetKind::S3) {
        const QString problem = S3TargetTextProblem(EditedSet.TargetPath);
        if (!problem.isEmpty()) {
            ShowMessage(QStringLiteral("The S3 target is not valid: %1.").arg(problem));
            ui->SetPropPageControl->setCurrentWidget(ui->OptionsTabSheet);
            ui->TargetPathEdit->setFocus();
            return;
        }
    }
    // A mask typed and not added is what the user meant to add.
    AddTypedMasks();
    // An sftp text that would not connect is told now; one with a password is never kept.
    const QString sftpRefusal = SftpTargetRefusal(EditedSet.TargetPath);
    if (!sftpRefusal.isEmpty()) {
        ShowMessage(sftpRefusal);
        ui->SetPropPageControl->setCurrentWidget(ui->OptionsTabSheet);
        ui->TargetPathEdit->setFocus();
        return;
    }
    EditedSet.TargetPath = TargetTextAsKept(EditedSet.TargetPath);
    accept();
}

void TSetPropDlg::AddScheduleTab(Schedule& schedule)
{
    auto* tab = new TScheduleTab(schedule, EditedSet, ui->SetPropPageControl);
    tab->setObjectName(QStringLiteral("ScheduleTabSheet"));
    tab->setProperty("HelpKeyword", QStringLiteral("#setpropertiesoverview"));
    ui->SetPropPageControl->addTab(tab, tr("Schedule"));
}

void TSetPropDlg::AddRetentionTab()
{
    auto* tab = new TRetentionTab(EditedSet, ui->SetPropPageControl);
    tab->setObjectName(QStringLiteral("RetentionTabSheet"));
    tab->setProperty("HelpKeyword", QStringLiteral("#history"));
    ui->SetPropPageControl->addTab(tab, tr("Retention"));
}
