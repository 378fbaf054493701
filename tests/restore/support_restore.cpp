/*
 * Builds, reads and removes the file trees of the restore tests, and makes their backups by
 * running the real job. Paths go to the system through PathBytes, so names that are not UTF-8 work
 * too. PutFile and GetFile also serve FlipEntryByte, which damages an archive in place. Setup that
 * fails in PutFile or RemoveTree ends the whole test program, so no test goes on with a wrong
 * tree.
 */
#include "restore/support_restore.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QFileInfo>
#include <QTest>
#include <QtEndian>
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
    // Set last, since writing would move the time again; 0 keeps the time of the write.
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
            // The file became shorter after its size was taken; the truncate below drops the
            // unfilled rest.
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

// Works from the bottom up, as rmdir takes only empty folders. The inner block ends the listing
// before its folder is removed.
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
    // ENOTDIR means that root is itself a file. The second branch is also reached after a
    // successful rmdir, when errno is left from an earlier call; the exists() check keeps that
    // case quiet.
    if (::rmdir(PathBytes(root).constData()) != 0 && errno == ENOTDIR)
        RemoveFile(root);
    else if (errno != ENOENT && QFileInfo::exists(root))
        qFatal("cannot remove %s", qPrintable(ReadablePath(root)));
}

QStringList FilesUnder(const QString& root)
{
    QStringList files;
    Collect(root, files);
    // A folder's entries come in no fixed order; sorting lets tests rely on first().
    files.sort();
    return files;
}

namespace {

class WatchedPane : public MemoryLogPane {
public:
    std::function<void(const QString&)> OnLine;

protected:
    void AppendToPane(const QString& line) override
    {
        MemoryLogPane::AppendToPane(line);
        if (OnLine)
            OnLine(line);
    }
};

}  // namespace

BackupRun Backup(const SetData& set, const AppData& settings, const std::function<void(const QString&)>& onLine)
{
    WatchedPane pane;
    // Cuts the set name and ": ", so for "Docs" the first 6 characters go.
    if (onLine)
        pane.OnLine = [&](const QString& line) { onLine(line.mid(set.Name.size() + 2)); };
    TRunJob job(set, settings, pane);
    BackupRun run;
    run.Outcome = job.Run(JobModeBackup);
    for (const QString& line : pane.Lines())
        run.Lines.append(line.mid(set.Name.size() + 2));
    // The results go into a copy; the caller's set stays as it was.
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

// Walks the zip's local headers from the start of the file. An unreadable archive gives GetFile's
// marker text, which has no header, and so false.
bool FlipEntryByte(const QString& archive, const QByteArray& suffix)
{
    QByteArray bytes = GetFile(archive);
    const auto u16 = [&bytes](int at) { return int(qFromLittleEndian<quint16>(bytes.constData() + at)); };
    int at = 0;
    while (bytes.mid(at, 4) == "PK\x03\x04") {
        const int compressed = int(qFromLittleEndian<quint32>(bytes.constData() + at + 18));
        // The data follows the 30 fixed bytes, the name and the extra field. With a 10-byte name,
        // no extra field and 100 bytes of data, the first entry's data starts at 40, byte 90 is
        // flipped and the next header is at 140.
        const int data = at + 30 + u16(at + 26) + u16(at + 28);
        if (bytes.mid(at + 30, u16(at + 26)).endsWith(suffix) && compressed > 4) {
            // The XOR changes the byte whatever its value, and the archive keeps its size.
            bytes[data + compressed / 2] = char(bytes[data + compressed / 2] ^ 0x10);
            PutFile(archive, bytes);
            return true;
        }
        at = data + compressed;
    }
    return false;
}
