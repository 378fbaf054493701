// The restore dialog's points in time: a timestamped set's backup stands for the set's files as
// they were when it was written (its chain read together), with every version of each file.
#include "ui/FRRestoreUnit.h"

#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"
#include "restore/PointInTime.h"
#include "targets/Target.h"
#include "ui_FRRestoreUnit.h"

#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

namespace {

constexpr int FileRole = Qt::UserRole;  // as the file tree has it: index into the files shown

QString WhenText(double days)
{
    return QLocale().toString(QDateTimeFromDateTime(days), QStringLiteral("d MMM yyyy HH:mm"));
}

}  // namespace

// An empty history is a normal answer here: RecordOf then finds nothing and ReadChosen reads the
// picked backup on its own. For a set without a timestamp the target is not even opened.
std::vector<BackupRecord> TRestoreDlg::ReadHistoryOf(const SetData& set)
{
    if (set.Timestamp == 0)
        return {};
    try {
        std::unique_ptr<Target> target = OpenTarget(set);
        target->Open();
        std::vector<BackupRecord> history = ReadHistory(*target, set);
        target->Close();
        return history;
    } catch (const std::exception&) {
        return {};  // the listing says why the target cannot be read
    }
}

// Only stamped records count, so an unstamped one of the same name gives null. The result points
// into history and must not be used after that vector changes.
const BackupRecord* TRestoreDlg::RecordOf(const std::vector<BackupRecord>& history, const BackupInfo& backup)
{
    const QString name = BackupName(backup);
    for (const BackupRecord& record : history)
        if (record.Name == name && record.Stamped)
            return &record;
    return nullptr;
}

// Expects into.History to be filled already. Results go into the reading, not straight into the
// dialog; TakeChosen moves them over afterwards.
void TRestoreDlg::ReadChosen(const SetData& set, const BackupInfo& backup, Reading& into)
{
    const BackupRecord* record = RecordOf(into.History, backup);
    if (!record) {
        into.Contents = ReadBackup(backup, set);
        return;
    }
    try {
        // A file's versions come from every backup there, also those after the point or in
        // another chain: any of them can be restored in its place.
        PointContents point = ReadPointInTime(set, record->Written, nullptr, VersionsFrom::History);
        into.Contents.Files = std::move(point.Files);
        into.Contents.Problems = std::move(point.Problems);
        into.Versions = std::move(point.Versions);
        into.VersionBackups = std::move(point.VersionBackups);
    } catch (const std::exception& error) {
        // A failed reading becomes a problem under the backup's name. If ReadPointInTime itself
        // threw, nothing was moved and into keeps what it held.
        into.Contents.Problems.push_back({BackupName(backup), QString::fromLocal8Bit(error.what())});
    }
}

void TRestoreDlg::DescribeRow(QTreeWidgetItem* row, const BackupInfo& backup) const
{
    const BackupRecord* record = RecordOf(History, backup);
    if (!record)
        return;
    row->setText(3, record->Kind == BackupKind::Full ? tr("full") : tr("incremental"));
    row->setText(4, tr("changes since %1, written %2").arg(WhenText(record->ChangesSince), WhenText(record->Written)));
    row->setToolTip(4, row->text(4));
}

void TRestoreDlg::SetUpVersions()
{
    QTreeWidgetItem* header = ui->BackupLView->headerItem();
    // Columns count from 0: the two added here are 3 and 4, which DescribeRow fills by number.
    ui->BackupLView->setColumnCount(5);
    header->setText(3, tr("Kind"));
    header->setText(4, tr("Point in time"));

    VersionLView = new QTreeWidget(this);
    VersionLView->setObjectName(QStringLiteral("VersionLView"));
    VersionLView->setColumnCount(3);
    VersionLView->setHeaderLabels({tr("Version in backup"), tr("Written"), tr("Size")});
    VersionLView->setRootIsDecorated(false);
    VersionLView->setMaximumHeight(120);
    VersionLView->header()->resizeSection(0, 300);
    UseVersionBtn = new QPushButton(tr("Restore this version"), this);
    UseVersionBtn->setObjectName(QStringLiteral("UseVersionBtn"));
    UseVersionBtn->setEnabled(false);
    ui->FilesGBLayout->addWidget(VersionLView);
    ui->FilesGBLayout->addWidget(UseVersionBtn, 0, Qt::AlignLeft);
    connect(ui->FileTree, &QTreeWidget::currentItemChanged, this, &TRestoreDlg::ShowVersions);
    connect(VersionLView, &QTreeWidget::currentItemChanged, this,
            [this] { UseVersionBtn->setEnabled(VersionLView->currentItem() != nullptr); });
    connect(UseVersionBtn, &QPushButton::clicked, this, &TRestoreDlg::UseVersionBtnClick);
    connect(VersionLView, &QTreeWidget::itemDoubleClicked, this, &TRestoreDlg::UseVersionBtnClick);
}

// The three members must change together: Versions is indexed like Contents.Files, and its entries
// lead into VersionBackups. Version rows left from the former reading would carry numbers into the
// wrong lists, so they go too. The list is null until SetUpVersions has run.
void TRestoreDlg::TakeChosen(Reading& read)
{
    Contents = std::move(read.Contents);
    Versions = std::move(read.Versions);
    VersionBackups = std::move(read.VersionBackups);
    if (VersionLView)
        VersionLView->clear();
}

void TRestoreDlg::ShowVersions()
{
    VersionLView->clear();
    UseVersionBtn->setEnabled(false);
    const QTreeWidgetItem* item = ui->FileTree->currentItem();
    // A row without FileRole stands for no file. Its toInt would give 0, the first file, so it is
    // turned into -1.
    const int index = item && item->data(0, FileRole).isValid() ? item->data(0, FileRole).toInt() : -1;
    if (index < 0 || std::size_t(index) >= Versions.size())
        return;
    const auto& versions = Versions[std::size_t(index)];
    // Newest first, as the backups are listed.
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        const BackupRecord& backup = VersionBackups[version->first];
        auto* row = new QTreeWidgetItem(VersionLView);
        row->setText(0, ReadablePath(backup.Name));
        row->setText(1, WhenText(backup.Written));
        row->setText(2, QString::number(version->second.Size));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Rows run backwards, but each stores its forward place in versions: of 3 versions the top
        // row gets 3 - 0 - 1 = 2, the bottom one 3 - 2 - 1 = 0. UseVersionBtnClick looks the
        // version up by it.
        row->setData(0, Qt::UserRole, int(versions.rend() - version - 1));
        const bool shown = version->second.Source == Contents.Files[std::size_t(index)].Source
            && version->second.Entry == Contents.Files[std::size_t(index)].Entry;
        if (shown)
            row->setText(0, row->text(0) + tr(" (chosen)"));
    }
}

void TRestoreDlg::UseVersionBtnClick()
{
    QTreeWidgetItem* item = ui->FileTree->currentItem();
    const QTreeWidgetItem* version = VersionLView->currentItem();
    // A row without FileRole would read as index 0 below, but ShowVersions leaves the version list
    // empty for such a row, so the click ends here.
    if (!item || !version)
        return;
    const int index = item->data(0, FileRole).toInt();
    const int which = version->data(0, Qt::UserRole).toInt();
    if (index < 0 || std::size_t(index) >= Versions.size() || which < 0
        || std::size_t(which) >= Versions[std::size_t(index)].size())
        return;
    const BackupFile& chosen = Versions[std::size_t(index)][std::size_t(which)].second;
    // Copied, not moved: Versions keeps every version, so another can still be picked later.
    Contents.Files[std::size_t(index)] = chosen;
    item->setText(1, QString::number(chosen.Size));
    // ModTime is in nanoseconds and Qt wants milliseconds: 1700000000000000000 / 1000000 =
    // 1700000000000. Anything below a millisecond is dropped.
    item->setText(2, DateTimeToText(DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(chosen.ModTime / 1000000))));
    item->setCheckState(0, Qt::Checked);
    // Comes last because it deletes the rows, version among them. It also moves the "(chosen)"
    // mark.
    ShowVersions();
}
