/*
 * Lets the user pick a backup of a set, tick files in it and say where they go, then turns the
 * ticks into a restore request; a second small dialog asks what to do with files already there.
 * Reads of the target run in a background job that fills a shared result, and a completion step on
 * the window's side moves that result into the members and redraws the tree. A row's position in
 * the backup list is its index in Backups, and each file row carries its index in Contents.Files,
 * so the order of neither may change while rows refer to it.
 */
#include "ui/FRRestoreUnit.h"

#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "ui/BackgroundRun.h"
#include "ui/FormHelp.h"
#include "ui/MessageDisplay.h"
#include "ui_FRRestoreUnit.h"

#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace {

constexpr int FileRole = Qt::UserRole;  // index into Contents.Files; -1 for a folder

// Converts nanoseconds since 1970 to text by way of milliseconds: 1,500,000,000 becomes 1500 ms,
// and anything finer than a millisecond is dropped.
QString TimeText(FileTimeNs time)
{
    return DateTimeToText(DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(time / 1000000)));
}

}  // namespace

TRestoreDlg::TRestoreDlg(const SetData& set, QWidget* owner, BackgroundRead reader)
    : QDialog(owner), ui(new Ui::TRestoreDlg), Set(set), Reader(std::move(reader))
{
    ui->setupUi(this);
    setWindowTitle(tr("Restore %1").arg(Set.Name));
    InstallHelpKey(this);
    ui->FolderEdit->setText(DefaultFolder(Set.Name, QDate::currentDate()));
    ui->BackupLView->header()->resizeSection(0, 260);
    ui->FileTree->header()->resizeSection(0, 300);

    connect(ui->BackupLView, &QTreeWidget::itemSelectionChanged, this, &TRestoreDlg::BackupLViewChange);
    connect(ui->FolderBrowseBtn, &QPushButton::clicked, this, &TRestoreDlg::FolderBrowseBtnClick);
    connect(ui->OKBtn, &QPushButton::clicked, this, &TRestoreDlg::OKBtnClick);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->HelpBtn, &QPushButton::clicked, this, &TRestoreDlg::HelpBtnClick);
    SetUpVersions();

    // One job fetches the list, the history and the first backup's files, so the dialog opens with
    // a filled tree. The job and its completion share this object, which lives until both are done
    // with it.
    auto read = std::make_shared<Reading>();
    // The job works on a copy of the set, as it can outlast the dialog. Without any backup the
    // file read is skipped.
    ReadThen(tr("Listing the backups of %1").arg(Set.Name),
             [set = Set, read] {
                 read->Backups = ListBackups(set, &read->ListingProblem);
                 read->History = ReadHistoryOf(set);
                 if (!read->Backups.empty())
                     ReadChosen(set, read->Backups.front(), *read);
             },
             [this, read](bool completed) {
                 if (completed)
                     TakeListing(*read);
                 // Emitted after a failed listing too, so whoever waits for the dialog is not left
                 // waiting.
                 emit Ready();
             });
}

// Runs just once the listing has completed. Rows are added in the order of Backups, which the
// selection handler relies on to find the backup of a row.
void TRestoreDlg::TakeListing(const Reading& read)
{
    Backups = read.Backups;
    ListingProblem = read.ListingProblem;
    History = read.History;
    ListedAll = true;
    for (const BackupInfo& backup : Backups) {
        auto* row = new QTreeWidgetItem(ui->BackupLView);
        row->setText(0, ReadablePath(BackupName(backup)));
        row->setText(1, TimeText(backup.Time));
        row->setText(2, QString::number(backup.Size));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setToolTip(0, ReadablePath(backup.Path));
        DescribeRow(row, backup);
    }
    if (!Backups.empty()) {
        // The newest backup's files came with the listing.
        Reading chosen = read;
        TakeChosen(chosen);
        // Set before the row is selected: the selection handler then sees row 0 as already shown
        // and returns, instead of reading the same files a second time.
        ShownBackup = 0;
        ui->BackupLView->setCurrentItem(ui->BackupLView->topLevelItem(0));
        ShowFiles();
    } else if (!ListingProblem.isEmpty()) {
        // A listing that failed has no backup to show, so its reason goes into the file tree as a
        // problem row.
        Contents.Problems.push_back({ShownTargetPath(Set), ListingProblem});
        ShowFiles();
    }
}

// Frees the struct of widget pointers; the widgets themselves are children of the dialog and go
// with it.
TRestoreDlg::~TRestoreDlg()
{
    delete ui;
}

// For a set "Docs" on 5 March 2024 and the home folder /home/user this gives
// /home/user/Docs-restore-2024-03-05. A second restore on the same day is offered the same folder.
QString TRestoreDlg::DefaultFolder(const QString& setName, const QDate& date)
{
    return ToNativeSeparators(QDir::homePath()) + PathSeparator + setName + QStringLiteral("-restore-")
        + date.toString(QStringLiteral("yyyy-MM-dd"));
}

// Reads the files of the newly selected backup, unless they are the ones on show. With no
// selection the tree is emptied without a read.
void TRestoreDlg::BackupLViewChange()
{
    const int row = ui->BackupLView->indexOfTopLevelItem(ui->BackupLView->currentItem());
    if (row == ShownBackup)
        return;
    if (row < 0) {
        ShownBackup = -1;
        Reading none;
        TakeChosen(none);
        ShowFiles();
        return;
    }
    const BackupInfo backup = Backups[std::size_t(row)];
    auto read = std::make_shared<Reading>();
    // The job gets its own copy of the history from the first read, so it neither fetches it again
    // nor touches the dialog's member from another thread.
    read->History = History;
    ReadThen(tr("Reading %1").arg(ReadablePath(BackupName(backup))),
             [backup, set = Set, read] { ReadChosen(set, backup, *read); },
             [this, row, read](bool completed) {
                 // After a failed read no backup counts as shown, so coming back to this row later
                 // reads it again. Whatever the failed read had gathered is thrown away rather
                 // than shown as a complete list.
                 ShownBackup = completed ? row : -1;
                 if (!completed)
                     *read = Reading();
                 TakeChosen(*read);
                 ShowFiles();
             });
}

// Runs read in the background and then done on the dialog, with whether it completed. read must
// not touch widgets. Backup list and OK stay disabled meanwhile, so the user can neither start a
// second read nor accept a tree that is not filled.
void TRestoreDlg::ReadThen(const QString& text, const std::function<void()>& read,
                           const std::function<void(bool)>& done)
{
    ui->BackupLView->setEnabled(false);
    ui->OKBtn->setEnabled(false);
    ui->FileTree->clear();
    auto* note = new QTreeWidgetItem(ui->FileTree);
    note->setText(0, text);
    // Marks the waiting note as no file, so that collecting the ticked files passes over it.
    note->setData(0, FileRole, -1);
    // The dialog may be gone when a read in the window's job slot ends.
    const auto finished = [dialog = QPointer<TRestoreDlg>(this), done](bool completed) {
        if (!dialog)
            return;
        // Enabled before done runs, so done finds the dialog in its normal state.
        dialog->ui->BackupLView->setEnabled(true);
        dialog->ui->OKBtn->setEnabled(true);
        done(completed);
    };
    // A supplied reader must call finished when the read ends, or the list and OK stay disabled.
    // Without one the dialog starts a run of its own.
    if (Reader) {
        Reader(read, finished);
        return;
    }
    OwnRead = std::make_unique<BackgroundRun>(
        BackgroundRun::Kind::Read, Set.Name, QString(), [read](LogSink&, ProgressReporter&, RunRecord*) {
            return BackgroundRun::Work{[read] {
                                           read();
                                           return RunOutcome::Completed;
                                       },
                                       {}};
        });
    // Connected before the start so the end cannot be missed; with the dialog as context the
    // connection goes when the dialog does.
    connect(OwnRead.get(), &BackgroundRun::RunEnded, this, [this, finished] {
        finished(OwnRead->Outcome() == RunOutcome::Completed);
    });
    OwnRead->Start();
}

// Rebuilds the tree from Contents with everything ticked. Signals are blocked so that filling it
// does not look like the user changing ticks.
void TRestoreDlg::ShowFiles()
{
    QTreeWidget* tree = ui->FileTree;
    const QSignalBlocker quiet(tree);
    tree->clear();
    std::map<QString, QTreeWidgetItem*> folders;
    // Returns the row of a folder, first making any parents it lacks. For "a/b/c.txt" it is asked
    // for "a/b", which asks for "a", which asks for the empty path, the root; the map keeps a
    // later file in "a/b" from making the folder twice. The lambda is passed to itself because it
    // cannot name itself.
    const auto folderOf = [&](const QString& path, auto& self) -> QTreeWidgetItem* {
        if (path.isEmpty())
            return tree->invisibleRootItem();
        const auto found = folders.find(path);
        if (found != folders.end())
            return found->second;
        const qsizetype slash = path.lastIndexOf(u'/');
        QTreeWidgetItem* parent = self(slash < 0 ? QString() : path.left(slash), self);
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, ReadablePath(path.mid(slash + 1)));
        item->setData(0, FileRole, -1);
        // Auto-tristate ties a folder's tick to its children: ticking it ticks all below, and a
        // mixture shows as partly ticked.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        item->setCheckState(0, Qt::Checked);
        folders.emplace(path, item);
        return item;
    };
    for (std::size_t i = 0; i < Contents.Files.size(); ++i) {
        const BackupFile& file = Contents.Files[i];
        const qsizetype slash = file.TreePath.lastIndexOf(u'/');
        QTreeWidgetItem* parent = folderOf(slash < 0 ? QString() : file.TreePath.left(slash), folderOf);
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, ReadablePath(file.TreePath.mid(slash + 1)));
        item->setText(1, QString::number(file.Size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, TimeText(file.ModTime));
        item->setData(0, FileRole, int(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    tree->expandToDepth(1);
    for (const BackupProblem& problem : Contents.Problems) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, tr("Unreadable: %1: %2").arg(ReadablePath(problem.Path), problem.Reason));
        // A problem row is shown for information and can't end up in the request.
        item->setData(0, FileRole, -1);
    }
}

// Empty when there is a backup to restore from; otherwise the message to show, with the listing's
// error after a colon if there was one.
QString TRestoreDlg::NoBackupText() const
{
    if (!Backups.empty())
        return QString();
    const QString text = tr("No backup found in %1").arg(ShownTargetPath(Set));
    return ListingProblem.isEmpty() ? text : text + QStringLiteral(": ") + ListingProblem;
}

// Gathers the choices as they stand, without checking them; OK does that before accepting.
RestoreRequest TRestoreDlg::Request() const
{
    RestoreRequest request;
    request.From = Set;
    request.ToOriginal = ui->OriginalBtn->isChecked();
    request.Folder = ui->FolderEdit->text();
    std::vector<QTreeWidgetItem*> pending{ui->FileTree->invisibleRootItem()};
    std::vector<int> chosen;
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
        // The root row has no such data, and a missing value would convert to 0, the index of the
        // first file, hence the validity test. Folders hold -1 and count through the files under
        // them.
        const int index = item->data(0, FileRole).isValid() ? item->data(0, FileRole).toInt() : -1;
        if (index >= 0 && item->checkState(0) == Qt::Checked)
            chosen.push_back(index);
    }
    // The walk goes folder by folder, the request in the backup's order. With files a/1, b/2, a/3
    // the walk finds 0, 2, 1, sorted to 0, 1, 2.
    std::sort(chosen.begin(), chosen.end());
    for (int index : chosen)
        request.Files.push_back(Contents.Files[std::size_t(index)]);
    return request;
}

void TRestoreDlg::FolderBrowseBtnClick()
{
    const QString folder = FolderDialog(this, tr("Select Restore Folder"), ui->FolderEdit->text());
    // Empty means the user cancelled, which changes nothing. A chosen folder also switches the
    // target to that folder, so the choice takes effect.
    if (!folder.isEmpty()) {
        ui->FolderEdit->setText(folder);
        ui->FolderBtn->setChecked(true);
    }
}

void TRestoreDlg::OKBtnClick()
{
    // Tested first, because without a backup no file is ticked either and the next message would
    // hide the real reason.
    if (const QString none = NoBackupText(); !none.isEmpty()) {
        ShowMessage(none);
        return;
    }
    const RestoreRequest request = Request();
    if (request.Files.empty()) {
        ShowMessage(tr("No file is ticked."));
        return;
    }
    // The folder matters only when the files don't go back to their original places.
    if (!request.ToOriginal && request.Folder.trimmed().isEmpty()) {
        ShowMessage(tr("Choose the folder to restore into."));
        return;
    }
    accept();
}

void TRestoreDlg::HelpBtnClick()
{
    ShowHelpKeyword(QStringLiteral("#restore"));
}

// Chosen carries the answer and means something only if the dialog was accepted; Cancel rejects
// and leaves it untouched.
TOverwriteDlg::TOverwriteDlg(int count, QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TOverwriteDlg"));
    setWindowTitle(tr("Files already there"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(count == 1 ? tr("1 file to restore is already there.")
                                       : tr("%1 files to restore are already there.").arg(count), this);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    const struct {
        const char* name;
        QString caption;
        OverwriteChoice choice;
    } options[] = {{"SkipBtn", tr("Skip them"), OverwriteChoice::Never},
                   {"OverwriteOlderBtn", tr("Overwrite older ones"), OverwriteChoice::IfOlder},
                   {"OverwriteAllBtn", tr("Overwrite all"), OverwriteChoice::Always}};
    for (const auto& option : options) {
        auto* button = new QPushButton(option.caption, this);
        button->setObjectName(QLatin1String(option.name));
        // A push button in a dialog is otherwise auto-default, and Enter could then pick an
        // answer, overwriting included.
        button->setAutoDefault(false);
        // Copied for the click handler, as the options array is gone once the constructor returns.
        const OverwriteChoice choice = option.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] {
            Chosen = choice;
            accept();
        });
        buttons->addWidget(button);
    }
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}
