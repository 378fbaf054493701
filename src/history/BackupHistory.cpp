/*
 * Rebuilds the backup history of a set from what its target holds. ReadHistory turns matching
 * top-level folders and .zip files into records, sorts them oldest first and gives each a kind,
 * read from the backup's file list where that is possible without a download. BackupChains and
 * BackupsAtPoint work with indexes into that sorted vector, so its order must be kept.
 * FilesAtPoint then chooses one version of each path from the file lists of the chosen backups.
 */
#include "history/BackupHistory.h"

#include "history/BackupStamp.h"
#include "platform/DateTimeText.h"
#include "platform/PathText.h"
#include "sets/FRSetDataUnit.h"
#include "targets/Target.h"
#include "zip/ZipReader.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

// Drops the fraction by integer division: 1999999999 ns becomes second 1. Callers test for 0
// first, since here 0 means an unknown time, not 1970.
double WholeSeconds(FileTimeNs time)
{
    const qint64 seconds = time / 1000000000;
    return DateTimeFromQDateTime(QDateTime::fromSecsSinceEpoch(seconds));
}

bool IsTargetNameOfSet(const QString& name, const QString& setName)
{
    if (name == setName)
        return true;
    const QString stamp = StampOfName(name, setName);
    // The stamp must begin and end with a digit and hold only ASCII letters, digits and
    // underscores: "2024_x1" passes, "2024_x" does not.
    return !stamp.isEmpty() && stamp.front().isDigit() && stamp.back().isDigit()
        && std::all_of(stamp.begin(), stamp.end(), [](QChar c) { return c == u'_' || (c.unicode() < 0x80 && c.isLetterOrNumber()); });
}

// The time of one file in target: some stores (S3) list no times, only a single look gives one.
FileTimeNs TimeOf(Target& target, const QString& path)
{
    const auto entry = target.Stat(path);
    return entry && entry->Modified ? *entry->Modified : 0;
}

// Size, file count, list and time of a folder backup, from one listing of it.
void MeasureFolder(Target& target, BackupRecord& backup, FileTimeNs folderTime)
{
    FileTimeNs latest = folderTime;
    FileTimeNs listTime = 0;
    backup.FileCount = 0;
    for (const TargetEntry& entry : target.List(backup.Name, true)) {
        const FileTimeNs time = entry.Modified.value_or(0);
        if (entry.Other)
            continue;  // a link or special is no file of the backup
        if (entry.Folder) {
            latest = std::max(latest, time);
            continue;
        }
        // The file list counts towards Size, but the branch below keeps it out of FileCount. A
        // negative size adds nothing.
        backup.Size += std::max<qint64>(entry.Size, 0);
        if (entry.Path == backup.Name + u'/' + FileListName()) {
            backup.HasFileList = true;
            listTime = time;
            continue;
        }
        ++backup.FileCount;
        latest = std::max(latest, time);
    }
    // The list is written last, once every file is there: its time is the backup's.
    if (backup.HasFileList && !listTime)
        listTime = TimeOf(target, backup.Name + u'/' + FileListName());
    // Without a dated list the newest time among the folder, its subfolders and its files stands
    // in. If none is known, Written stays 0.0 and ReadHistory falls back on the stamp.
    const FileTimeNs written = backup.HasFileList && listTime ? listTime : latest;
    backup.Written = written ? WholeSeconds(written) : 0.0;
}

// The list an archive holds as its entry, or nothing.
std::optional<FileList> ListInArchive(const QString& archive)
{
    ZipReader reader(archive);
    // Runs from the last entry to the first, so the last one wins if the name occurs twice; an
    // archive without entries skips the loop.
    for (std::size_t i = reader.Entries().size(); i-- > 0;) {
        if (reader.Entries()[i].Name != FileListName())
            continue;
        QByteArray text;
        reader.ReadEntry(i, [&text](const char* data, qint64 size) { text.append(data, size); });
        return ReadFileListText(text);
    }
    return std::nullopt;
}

}  // namespace

// Returns nothing when the backup has no list, and also when reading it would take a download that
// the caller did not allow. Errors thrown while reading pass through to the caller.
std::optional<FileList> ReadBackupFileList(Target& target, const BackupRecord& backup, bool download)
{
    if (!backup.Archive) {
        const QString path = backup.Name + u'/' + FileListName();
        if (!target.Stat(path))
            return std::nullopt;
        QByteArray text;
        target.Read(path, [&text](const char* data, qint64 size) { text.append(data, size); }, nullptr);
        return ReadFileListText(text);
    }
    if (const QString folder = target.LocalFolder(); !folder.isEmpty())
        return ListInArchive(folder.endsWith(PathSeparator) ? folder + backup.Name : folder + PathSeparator + backup.Name);
    // Without a local folder the whole archive must be fetched to read this one entry, so the
    // caller decides whether that is worth it.
    if (!download)
        return std::nullopt;
    // The folder and the fetched copy are deleted on return; by then the list has been read into
    // memory.
    QTemporaryDir copy;
    if (!copy.isValid())
        return std::nullopt;
    const QString local = copy.filePath(QStringLiteral("archive.zip"));
    target.Fetch(backup.Name, local, nullptr);
    return ListInArchive(local);
}

QString BackupRecord::TargetName() const
{
    // Relies on Archive being set only for names that end in the extension, as ReadHistory does:
    // "Docs.zip" gives "Docs".
    return Archive ? Name.chopped(ZipExtension.size()) : Name;
}

std::vector<BackupRecord> ReadHistory(Target& target, const SetData& set)
{
    std::vector<BackupRecord> history;
    for (const TargetEntry& entry : target.List(QString(), false)) {
        if (entry.Other)
            continue;
        BackupRecord backup;
        backup.Name = entry.Path.mid(entry.Path.lastIndexOf(u'/') + 1);
        // The comparison is case-sensitive, so a file ending in ".ZIP" is skipped below. A folder
        // whose name ends in ".zip" remains a folder backup.
        backup.Archive = !entry.Folder && backup.Name.endsWith(ZipExtension);
        if (!entry.Folder && !backup.Archive)
            continue;
        const QString targetName = backup.TargetName();
        if (!IsTargetNameOfSet(targetName, set.Name))
            continue;
        if (const auto since = StampTime(StampOfName(targetName, set.Name))) {
            backup.Stamped = true;
            backup.ChangesSince = *since;
        }
        if (backup.Archive) {
            backup.Size = std::max<qint64>(entry.Size, 0);
            // The extra look at a single file is made only when the listing gave no time.
            const FileTimeNs written = entry.Modified ? *entry.Modified : TimeOf(target, entry.Path);
            backup.Written = written ? WholeSeconds(written) : 0.0;
        } else {
            MeasureFolder(target, backup, entry.Modified.value_or(0));
        }
        // A backup whose store tells no time was written after the time its name carries.
        if (backup.Written == 0.0 && backup.Stamped)
            backup.Written = backup.ChangesSince;
        history.push_back(backup);
    }
    // Backups written in the same second are ordered by the time in their names; if that is equal
    // too, the target's listing order stays.
    std::stable_sort(history.begin(), history.end(), [](const BackupRecord& a, const BackupRecord& b) {
        if (a.Written != b.Written)
            return a.Written < b.Written;
        return a.ChangesSince < b.ChangesSince;
    });
    for (std::size_t i = 0; i < history.size(); ++i) {
        BackupRecord& backup = history[i];
        // A first guess at the kind: the oldest backup left has nothing earlier to build on, so it
        // counts as full even in an incremental set. A readable list overrides the guess below.
        const bool tookEverything = !backup.Stamped || backup.ChangesSince <= NewSetLastRun || i == 0;
        backup.Kind = set.Type == 0 || tookEverything ? BackupKind::Full : BackupKind::Incremental;
        if (!backup.Stamped || (!backup.Archive && !backup.HasFileList))
            continue;
        try {
            // No download here, so archives on a target without a local folder keep the guessed
            // kind until ConfirmKind is called.
            if (const auto list = ReadBackupFileList(target, backup, false)) {
                backup.Kind = list->Kind;
                backup.KindListed = true;
            }
        } catch (const Error&) {
            // An unreadable list leaves the kind the set's type gives; a restore says what is wrong.
        }
    }
    return history;
}

// Settles a guessed kind from the backup's list, downloading the archive if need be. True means
// the kind changed, so chains computed earlier no longer hold. When no list is found, KindListed
// stays false and the next call tries again.
bool ConfirmKind(Target& target, std::vector<BackupRecord>& history, std::size_t index)
{
    BackupRecord& backup = history[index];
    if (backup.KindListed || !backup.Stamped)
        return false;
    const auto list = ReadBackupFileList(target, backup, true);
    if (!list)
        return false;
    backup.KindListed = true;
    const bool changed = backup.Kind != list->Kind;
    backup.Kind = list->Kind;
    return changed;
}

// Each full backup opens a chain and the ones after it join: full, incremental, incremental, full
// gives {0, 1, 2} and {3}. If the history starts with an incremental one, that opens the first
// chain, so back() has a chain to work on.
std::vector<std::vector<std::size_t>> BackupChains(const std::vector<BackupRecord>& history)
{
    std::vector<std::vector<std::size_t>> chains;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (chains.empty() || history[i].Kind == BackupKind::Full)
            chains.emplace_back();
        chains.back().push_back(i);
    }
    return chains;
}

std::vector<std::size_t> BackupsAtPoint(const std::vector<BackupRecord>& history, double at)
{
    // By the second, as the names and the user's WHEN are (a thousandth of a second for rounding).
    const QDateTime exact = QDateTimeFromDateTime(at);
    // With at = 12:00:05.700 the limit becomes 12:00:05.001, so a backup written at 12:00:05 still
    // counts. The division turns seconds into the day fractions that these doubles hold.
    const double atSecond = DateTimeFromQDateTime(exact.addMSecs(-exact.time().msec())) + 0.001 / 86400.0;
    std::optional<std::size_t> point;
    // History is sorted by Written, so the last match is the newest backup not after the limit.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (history[i].Written <= atSecond)
            point = i;
    if (!point)
        return {};
    for (const auto& chain : BackupChains(history)) {
        const auto at = std::find(chain.begin(), chain.end(), *point);
        // The chain is cut after the point: with chains {0, 1, 2} and {3}, point 1 gives {0, 1}.
        if (at != chain.end())
            return {chain.begin(), at + 1};
    }
    return {};
}

// Expects the path lists oldest backup first and returns pairs of backup and file index. A later
// backup replaces the version but keeps the place: {a, b} then {b, c} gives a from (0, 0), b from
// (1, 0), c from (1, 1).
std::vector<std::pair<std::size_t, std::size_t>> FilesAtPoint(const std::vector<std::vector<QString>>& files,
                                                              const std::vector<QString>* selected)
{
    QHash<QString, std::size_t> slot;  // tree path -> its place in the result
    std::vector<std::pair<std::size_t, std::size_t>> picked;
    for (std::size_t b = 0; b < files.size(); ++b) {
        for (std::size_t f = 0; f < files[b].size(); ++f) {
            const QString& path = files[b][f];
            if (IsFileListPath(path))
                continue;
            const auto found = slot.constFind(path);
            if (found != slot.constEnd()) {
                picked[*found] = {b, f};
            } else {
                slot.insert(path, picked.size());
                picked.emplace_back(b, f);
            }
        }
    }
    // A null selection keeps everything, an empty one nothing. Paths must match in full, so naming
    // a folder does not select the files in it.
    if (selected) {
        const QSet<QString> wanted(selected->begin(), selected->end());
        std::erase_if(picked, [&](const auto& p) { return !wanted.contains(files[p.first][p.second]); });
    }
    return picked;
}

void RemoveBackup(Target& target, const BackupRecord& backup)
{
    if (backup.Archive) {
        target.Remove(backup.Name);
        return;
    }
    // Each folder is listed before its content: removing in reverse takes files before their folders.
    const std::vector<TargetEntry> entries = target.List(backup.Name, true);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        target.Remove(entry->Path);
    // The backup's own folder goes last, after its content.
    target.Remove(backup.Name);
}
