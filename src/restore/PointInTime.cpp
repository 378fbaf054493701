#include "restore/PointInTime.h"

#include "history/FileList.h"
#include "platform/DateTimeText.h"
#include "platform/PathText.h"
#include "restore/BackupList.h"
#include "targets/Target.h"
#include "zip/ZipReader.h"

#include <QHash>
#include <QTemporaryDir>

namespace {

// The list an archive holds as its entry, or nothing.
std::optional<FileList> ListInArchive(const QString& archive)
{
    ZipReader reader(archive);
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
        if (reader.Entries()[i].Name != FileListName())
            continue;
        QByteArray text;
        reader.ReadEntry(i, [&text](const char* data, qint64 size) { text.append(data, size); });
        return ReadFileListText(text);
    }
    return std::nullopt;
}

// The file list the backup carries, read through the target; nothing for a backup without one.
std::optional<FileList> ListOf(Target& target, const BackupRecord& backup)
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
    QTemporaryDir download;
    if (!download.isValid())
        return std::nullopt;
    const QString local = download.filePath(QStringLiteral("archive.zip"));
    target.Fetch(backup.Name, local, nullptr);
    return ListInArchive(local);
}

}  // namespace

PointContents ReadPointInTime(const SetData& set, double at, RunRecord* own)
{
    PointContents point;
    std::unique_ptr<Target> target = OpenTarget(set);
    target->Open();
    const std::vector<BackupRecord> history = ReadHistory(*target, set);
    for (std::size_t index : BackupsAtPoint(history, at))
        point.Chain.push_back(history[index]);
    if (point.Chain.empty()) {
        target->Close();
        return point;
    }
    std::optional<FileList> list;
    try {
        list = ListOf(*target, point.Chain.back());
    } catch (const Error& error) {
        point.Problems.push_back({point.Chain.back().Name, error.Message()});
    }
    target->Close();
    point.Listed = list.has_value();

    QHash<QString, BackupInfo> byName;
    for (const BackupInfo& info : ListBackups(set))
        byName.insert(BackupName(info), info);
    std::vector<BackupContents> contents;
    std::vector<std::vector<QString>> paths;
    for (const BackupRecord& backup : point.Chain) {
        const auto info = byName.constFind(backup.Name);
        if (info == byName.constEnd()) {
            point.Problems.push_back({backup.Name, QStringLiteral("the backup could not be found again")});
            contents.emplace_back();
        } else {
            contents.push_back(ReadBackup(*info, set, own));
        }
        std::vector<QString> treePaths;
        for (const BackupFile& file : contents.back().Files)
            treePaths.push_back(file.TreePath);
        paths.push_back(std::move(treePaths));
        for (const BackupProblem& problem : contents.back().Problems)
            point.Problems.push_back(problem);
    }
    QHash<QString, std::vector<std::pair<std::size_t, BackupFile>>> versions;
    for (std::size_t backup = 0; backup < contents.size(); ++backup)
        for (const BackupFile& file : contents[backup].Files)
            versions[file.TreePath].emplace_back(backup, file);
    for (const auto& [backup, file] : FilesAtPoint(paths, list ? &list->Files : nullptr)) {
        point.Files.push_back(contents[backup].Files[file]);
        point.Versions.push_back(versions.value(point.Files.back().TreePath));
    }
    return point;
}

std::optional<double> PointInTimeOfText(const QString& text)
{
    const QString trimmed = text.trimmed();
    QDateTime time;
    if (trimmed.size() == 10)
        time = QDateTime(QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    else if (trimmed.size() == 19)
        time = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    return DateTimeFromQDateTime(time);
}
