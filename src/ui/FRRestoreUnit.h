// The restore dialog: lists the backups of a set found in its target, shows the files of the chosen
// one as a tree to tick, and asks where they go (their original places or a folder).
#pragma once

#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "restore/RestoreJob.h"
#include "sets/FRSetDataUnit.h"
#include "ui/Pickers.h"

#include <QDate>
#include <QDialog>
#include <functional>
#include <vector>

namespace Ui {
class TRestoreDlg;
}
class QTreeWidgetItem;

class TRestoreDlg : public QDialog {
    Q_OBJECT
public:
    // Lists set's backups, newest first, chooses the newest and shows its files, all ticked. The
    // backups on an ftp target are listed and read on a thread of their own, under a modal box.
    TRestoreDlg(const SetData& set, QWidget* owner);
    ~TRestoreDlg() override;

    // When no backup of the set was found in its target, says so (with the reason when the target
    // could not be listed); empty when there are backups to choose from.
    QString NoBackupText() const;

    // The ticked files of the chosen backup and their destination; Overwrite is Never.
    RestoreRequest Request() const;

    // The folder a restore goes to unless the user says otherwise: <home>/<set name>-restore-<date>.
    static QString DefaultFolder(const QString& setName, const QDate& date);

    // The picker of the destination folder; replaceable.
    FolderPicker FolderDialog = PickFolder;

private:
    void BackupLViewChange();
    void FolderBrowseBtnClick();
    void OKBtnClick();
    void HelpBtnClick();
    void ShowFiles();
    // Runs work (which touches no widget) on a thread of its own and returns when it is done; for
    // an ftp target a modal box says text meanwhile, while the window goes on drawing.
    void Await(const QString& text, const std::function<void()>& work);

    Ui::TRestoreDlg* ui;
    SetData Set;
    std::vector<BackupInfo> Backups;
    QString ListingProblem;  // why the target could not be listed, if it could not
    BackupContents Contents;
};

// Asks once what becomes of the files already at their destinations (count of them): accepted with
// Choice(), or rejected when the user cancels the restore.
class TOverwriteDlg : public QDialog {
    Q_OBJECT
public:
    TOverwriteDlg(int count, QWidget* owner);
    OverwriteChoice Choice() const { return Chosen; }

private:
    OverwriteChoice Chosen = OverwriteChoice::Never;
};
