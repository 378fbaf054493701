// The set properties dialog: composes one backup set (name, target, options, masks, items) and keeps
// the seven options consistent with the option rules while the user works.
#pragma once

#include "schedule/Schedule.h"
#include "sets/FRSetDataUnit.h"
#include "ui/PinnedFingerprint.h"
#include "ui/Pickers.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TSetPropDlg;
}
class QCheckBox;
class S3OptionsBox;
class QLineEdit;
class QListWidget;

class TSetPropDlg : public QDialog {
    Q_OBJECT
public:
    // Answers whether another listed set already bears a name (its set file would be replaced).
    using NameInUse = std::function<bool(const QString& name)>;
    // Answers why a name cannot name a set file (empty when it can).
    using FileNameRefusal = std::function<QString(const QString& name)>;

    // Builds the dialog around the record it edits (which must outlive it) and fills the controls
    // from the record. Every edit goes straight into the record; the caller keeps it only on OK.
    TSetPropDlg(SetData& set, QWidget* owner, NameInUse nameInUse = {}, FileNameRefusal fileNameRefusal = {});
    ~TSetPropDlg() override;

    // The pickers of the target folder, of files to add and of a folder to add; replaceable.
    FolderPicker TargetPathDialog = PickFolder;
    FilesPicker ItemAddDialog = PickFiles;
    FolderPicker ItemAddDirDialog = PickFolder;
    // Shows the "Server..." form modally and returns its result; tests replace it to fill it in.
    std::function<int(QDialog&)> ExecServerDialog = [](QDialog& dialog) { return dialog.exec(); };

    // Applies the option rules to the boxes; a box a rule changes runs its handler, which applies
    // the rules again before this call goes on.
    void UpdateOptionBoxes();

    // Adds the Schedule tab, which edits schedule (it must outlive the dialog) and the set's failure
    // command.
    void AddScheduleTab(Schedule& schedule);
    // Adds the Retention tab, which edits the set's retention rules and shows what they would remove.
    void AddRetentionTab();

private:
    void FormCreate();

    void SetNameEditActionExecute();
    void TargetPathEditActionExecute();
    void IncBoxActionExecute();
    void ZipBoxActionExecute();
    void TimestampBoxActionExecute();
    void MultiBoxActionExecute();
    void FullTargetBoxActionExecute();
    void TempDirBoxActionExecute();
    void NewerBoxActionExecute();
    void FtpTlsBoxActionExecute();
    void VerifyBoxActionExecute();
    void EncryptBoxActionExecute();
    void TargetPathBtnActionExecute();
    void IncMaskAddBtnActionExecute();
    void IncMaskRemoveBtnActionExecute();
    void ExMaskAddBtnActionExecute();
    void ExMaskRemoveBtnActionExecute();
    void CompIncMaskAddBtnActionExecute();
    void CompIncMaskRemoveBtnActionExecute();
    void CompExMaskAddBtnActionExecute();
    void CompExMaskRemoveBtnActionExecute();
    void ItemAddBtnActionExecute();
    void ItemAddDirBtnActionExecute();
    void ItemRemoveBtnActionExecute();
    void HelpBtnClick();
    void OKBtnClick();
    // Puts the target together from the "Server..." form.
    void TargetServerBtnClick();
    // The SSH key file and pinned host key, shown for an sftp target (or while the set holds one).
    void ShowSftpKeys();
    // The options of an s3 target, below the FTP certificate.
    void AddS3Options();
    // Enter in a mask edit adds its mask; OK adds what is still typed in them.
    void ConnectTypedMasks();
    void AddTypedMasks();
    // OK waits for a name.
    void UpdateOKBtn();

    void ConnectHandlers();
    void StoreOption(int& field, const QCheckBox* box);
    void AddMask(MaskList& masks, QLineEdit* edit, QListWidget* box);
    void RemoveMask(MaskList& masks, QListWidget* box);
    bool AddItem(const QString& path);
    QString NameRefusal() const;

    Ui::TSetPropDlg* ui;
    S3OptionsBox* s3Box = nullptr;
    // The pinned certificate of an ftp target and the pinned host key of an sftp one.
    std::unique_ptr<PinnedFingerprint> ftpCertPin;
    std::unique_ptr<PinnedFingerprint> sftpHostKeyPin;
    SetData& EditedSet;
    NameInUse nameInUse;
    FileNameRefusal fileNameRefusal;
};
