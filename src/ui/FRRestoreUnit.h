// The restore dialog: lists the backups of a set found in its target, shows the files of the chosen
// one as a tree to tick, and asks where they go (their original places or a folder).
#pragma once

#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "history/BackupHistory.h"
#include "restore/RestoreJob.h"
#include "sets/FRSetDataUnit.h"
#include "ui/Pickers.h"

#include <QDate>
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TRestoreDlg;
}
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class BackgroundRun;

class TRestoreDlg : public QDialog {
    Q_OBJECT
public:
    // Runs read (which touches no widget) in the background and then done on the window's thread,
    // with whether the read completed.
    using BackgroundRead =
        std::function<void(const std::function<void()>& read, const std::function<void(bool completed)>& done)>;

    // Starts listing set's backups in the background through reader (without one, on a run of the
    // dialog's own); once they are in, the newest is chosen, its files are shown all ticked, and
    // Ready is emitted. Choosing another backup reads its files in the background the same way.
    TRestoreDlg(const SetData& set, QWidget* owner, BackgroundRead reader = {});
    ~TRestoreDlg() override;

    // True once the backups have been listed (Ready was emitted after a read that completed).
    bool Listed() const { return ListedAll; }

    // When no backup of the set was found in its target, says so (with the reason when the target
    // could not be listed); empty when there are backups to choose from.
    QString NoBackupText() const;

    // The ticked files of the chosen backup and their destination; Overwrite is Never.
    RestoreRequest Request() const;

    // The folder a restore goes to unless the user says otherwise: <home>/<set name>-restore-<date>.
    static QString DefaultFolder(const QString& setName, const QDate& date);

    // The picker of the destination folder; replaceable.
    FolderPicker FolderDialog = PickFolder;

signals:
    // The first listing has ended (see Listed for whether it completed).
    void Ready();

private:
    // The results of one read, written by the reading thread and taken over by the dialog.
    struct Reading {
        std::vector<BackupInfo> Backups;
        QString ListingProblem;
        BackupContents Contents;
        std::vector<BackupRecord> History;  // a timestamped set's backups as its history reads them
        // With a point in time: every version of each file of Contents in the set's history (see
        // PointContents), and the backups they count in.
        std::vector<std::vector<std::pair<std::size_t, BackupFile>>> Versions;
        std::vector<BackupRecord> VersionBackups;
    };
    // Points in time (RestorePoints.cpp). A timestamped set's backup is shown as the point in
    // time it stands for: the files as they were then, read from its chain, with every version of
    // each; another set's backup as the files it holds.
    static std::vector<BackupRecord> ReadHistoryOf(const SetData& set);
    static void ReadChosen(const SetData& set, const BackupInfo& backup, Reading& into);
    // The history's record of backup, or null.
    static const BackupRecord* RecordOf(const std::vector<BackupRecord>& history, const BackupInfo& backup);
    // Kind and times of the point in time a row stands for.
    void DescribeRow(QTreeWidgetItem* row, const BackupInfo& backup) const;
    void SetUpVersions();
    void TakeChosen(Reading& read);
    void ShowVersions();
    // Restores the chosen version of the selected file in place of the one shown.
    void UseVersionBtnClick();
    // Takes the first listing over.
    void TakeListing(const Reading& read);
    void BackupLViewChange();
    void FolderBrowseBtnClick();
    void OKBtnClick();
    void HelpBtnClick();
    void ShowFiles();
    // Reads in the background and then takes the result over with done; meanwhile the list of
    // backups and OK wait, and the file tree says text.
    void ReadThen(const QString& text, const std::function<void()>& read, const std::function<void(bool)>& done);

    Ui::TRestoreDlg* ui;
    SetData Set;
    std::vector<BackupInfo> Backups;
    QString ListingProblem;  // why the target could not be listed, if it could not
    BackupContents Contents;
    BackgroundRead Reader;
    std::unique_ptr<BackgroundRun> OwnRead;  // the last read when no reader was given
    int ShownBackup = -1;                    // the backup whose files Contents holds
    std::vector<BackupRecord> History;
    std::vector<std::vector<std::pair<std::size_t, BackupFile>>> Versions;  // parallel to Contents.Files
    std::vector<BackupRecord> VersionBackups;  // the backups Versions count in: the whole history
    QTreeWidget* VersionLView = nullptr;
    QPushButton* UseVersionBtn = nullptr;
    bool ListedAll = false;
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
