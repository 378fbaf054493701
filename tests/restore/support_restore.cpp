#include "restore/support_restore.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void PutFile(const QString& path, const QByteArray& data, FileTimeNs modTime)
{
    MakeFolders(FolderPart(path));
    const int fd = ::open(PathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.constData(), std::size_t(data.size())) != data.size())
        qFatal("cannot write %s", qPrintable(ReadablePath(path)));
    ::close(fd);
    if (modTime != 0)
        SetModificationTime(path, modTime);
}

QByteArray GetFile(const QString& path)
{
    try {
        SourceFile in(path);
        QByteArray data(in.Size(), '\0');
        qint64 done = 0;
        while (done < data.size()) {
            const qint64 got = in.Read(data.data() + done, data.size() - done);
            if (got == 0)
                break;
            done += got;
        }
        data.truncate(done);
        return data;
    } catch (const FileError&) {
        return QByteArrayLiteral("<unreadable>");
    }
}

namespace {

void Collect(const QString& folder, QStringList& files)
{
    FolderListing listing(folder, true);
    FolderEntry entry;
    while (listing.Next(entry)) {
        const QString path = folder + u'/' + entry.Name;
        if (entry.Status.Kind == FileKind::Folder)
            Collect(path, files);
        else if (entry.Status.Kind == FileKind::File)
            files.append(path);
    }
}

}  // namespace

void RemoveTree(const QString& root)
{
    {
        FolderListing listing(root, false);
        FolderEntry entry;
        while (listing.Next(entry)) {
            const QString path = root + u'/' + entry.Name;
            if (entry.Status.Kind == FileKind::Folder)
                RemoveTree(path);
            else
                RemoveFile(path);
        }
    }
    if (::rmdir(PathBytes(root).constData()) != 0 && errno != ENOENT)
        qFatal("cannot remove %s", qPrintable(ReadablePath(root)));
}

QStringList FilesUnder(const QString& root)
{
    QStringList files;
    Collect(root, files);
    files.sort();
    return files;
}

BackupRun Backup(const SetData& set, const AppData& settings)
{
    MemoryLogPane pane;
    TRunJob job(set, settings, pane);
    BackupRun run;
    run.Outcome = job.Run(JobModeBackup);
    for (const QString& line : pane.Lines())
        run.Lines.append(line.mid(set.Name.size() + 2));
    SetData results(set);
    job.CopyResultsTo(results);
    run.Set = results;
    return run;
}

SetData MakeSet(const QString& name, const QString& target, const QStringList& items, int compress,
                int targetType, int fullPath, int timestamp)
{
    SetData set;
    set.Name = name;
    set.TargetPath = target;
    set.LastRun = NewSetLastRun;
    set.Compress = compress;
    set.TargetType = targetType;
    set.FullTargetPath = fullPath;
    set.Timestamp = timestamp;
    for (const QString& item : items)
        set.Items.Append(ItemData{item, 0});
    return set;
}
