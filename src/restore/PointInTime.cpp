/*
 * Rebuilds a set's files as of a moment by layering the backups of one chain. The history picks
 * the chain, the chain's newest backup supplies the file list, and the contents of the backups
 * read are then merged by tree path. Indices tie these steps together: a backup's position in the
 * contents read must equal its position in VersionBackups, since Versions refers to backups by
 * that number.
 */
#include "restore/PointInTime.h"

#include "history/FileList.h"
#include "platform/DateTimeText.h"
#include "platform/PathText.h"
#include "restore/BackupList.h"
#include "targets/Target.h"

#include <QHash>
#include <numeric>

PointContents ReadPointInTime(const SetData& set, double at, RunRecord* own, VersionsFrom versionsFrom)
{
    PointContents point;
    std::unique_ptr<Target> target = OpenTarget(set);
    target->Open();
    std::vector<BackupRecord> history = ReadHistory(*target, set);
    std::vector<std::size_t> chain = BackupsAtPoint(history, at);
    // The chain starts at a full backup: where that kind was guessed, its list has the last word.
    while (!chain.empty() && chain.front() > 0 && ConfirmKind(*target, history, chain.front()))
        chain = BackupsAtPoint(history, at);
    for (std::size_t index : chain)
        point.Chain.push_back(history[index]);
    if (point.Chain.empty()) {
        target->Close();
        return point;
    }
    std::optional<FileList> list;
    try {
        // An unreadable list does not end the read: the failure becomes a problem, list stays
        // empty, and FilesAtPoint later gets a null pointer instead of the list.
        list = ReadBackupFileList(*target, point.Chain.back(), true);
    } catch (const Error& error) {
        point.Problems.push_back({point.Chain.back().Name, error.Message()});
    }
    target->Close();
    point.Listed = list.has_value();

    // The backups read: the chain, or every backup when versions come from the whole history.
    std::vector<std::size_t> read = chain;
    if (versionsFrom == VersionsFrom::History) {
        read.resize(history.size());
        std::iota(read.begin(), read.end(), std::size_t(0));
    }
    // A listing that fails here comes back empty, so each backup to be read is then reported as
    // not found again.
    QHash<QString, BackupInfo> byName;
    for (const BackupInfo& info : ListBackups(set))
        byName.insert(BackupName(info), info);
    std::vector<BackupContents> contents;
    for (std::size_t index : read) {
        const BackupRecord& backup = history[index];
        point.VersionBackups.push_back(backup);
        const auto info = byName.constFind(backup.Name);
        if (info == byName.constEnd()) {
            point.Problems.push_back({backup.Name, QStringLiteral("the backup could not be found again")});
            // The empty entry holds the missing backup's place; without it, later backups would
            // shift and their files be credited to the wrong one.
            contents.emplace_back();
        } else {
            contents.push_back(ReadBackup(*info, set, own));
        }
        for (const BackupProblem& problem : contents.back().Problems)
            point.Problems.push_back(problem);
    }
    // The chain's backups among those read, in the same order.
    const std::size_t chainStart = versionsFrom == VersionsFrom::History ? chain.front() : 0;
    // With a chain of 2, 3, 4 in a five-backup history, chainStart is 2 and k = 1 reads
    // contents[3]; reading the chain alone, it is 0 and k = 1 reads contents[1]. The first case
    // relies on the chain's indices being consecutive.
    std::vector<std::vector<QString>> paths;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        std::vector<QString> treePaths;
        for (const BackupFile& file : contents[chainStart + k].Files)
            treePaths.push_back(file.TreePath);
        paths.push_back(std::move(treePaths));
    }
    QHash<QString, std::vector<std::pair<std::size_t, BackupFile>>> versions;
    for (std::size_t backup = 0; backup < contents.size(); ++backup)
        for (const BackupFile& file : contents[backup].Files)
            versions[file.TreePath].emplace_back(backup, file);
    for (const auto& [backup, file] : FilesAtPoint(paths, list ? &list->Files : nullptr)) {
        point.Files.push_back(contents[chainStart + backup].Files[file]);
        point.Versions.push_back(versions.value(point.Files.back().TreePath));
    }
    return point;
}

std::optional<double> PointInTimeOfText(const QString& text)
{
    const QString trimmed = text.trimmed();
    QDateTime time;
    // The length picks the format; any other length leaves time invalid, as does an impossible
    // date such as 2024-02-30, and both return nothing.
    if (trimmed.size() == 10)
        time = QDateTime(QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    else if (trimmed.size() == 19)
        time = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    return DateTimeFromQDateTime(time);
}
