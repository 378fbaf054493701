#include "restore/RestoreJob.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "restore/FtpBackups.h"
#include "restore/RestoreFiles.h"
#include "restore/ReadWatch.h"
#include "restore/ZipReader.h"

#include <memory>

namespace {

constexpr qint64 CopyBlock = 256 * 1024;
// The longest name of one file or folder the system holds, in bytes.
constexpr qsizetype LongestName = 255;
// The longest link text a restore makes.
constexpr qsizetype LongestLink = 4095;

// True when path (separated by '/' or the platform separator) has a "." or ".." component: an
// archive made elsewhere could otherwise send a file outside the folder it is restored into.
bool LeavesItsFolder(const QString& path)
{
    QString text = path;
    text.replace(PathSeparator, u'/');
    const QStringList parts = text.split(u'/');
    return parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."));
}

}  // namespace

QString RestoreDestination(const BackupFile& file, const RestoreRequest& request)
{
    if (LeavesItsFolder(file.TreePath) || LeavesItsFolder(file.OriginalPath))
        return QString();
    if (request.ToOriginal)
        return file.OriginalPath;
    const QString folder = request.Folder.endsWith(PathSeparator) ? request.Folder
                                                                  : request.Folder + PathSeparator;
    return folder + ToNativeSeparators(file.TreePath);
}

QString RestoreRefusal(const BackupFile& file, bool toOriginal)
{
    if (LeavesItsFolder(file.TreePath) || LeavesItsFolder(file.OriginalPath))
        return QStringLiteral("its name leads out of its folder (\"..\")");
    if (file.TreePath.contains(QChar(0)) || file.TreePath.isEmpty() || file.TreePath.endsWith(u'/'))
        return QStringLiteral("its name is no file name");
    for (const QString& part : file.TreePath.split(u'/')) {
        if (PathBytes(part).size() > LongestName)
            return QStringLiteral("a name in its path is longer than %1 bytes").arg(LongestName);
    }
    if (file.Kind == EntryKind::Other)
        return QStringLiteral("it is a device, FIFO or socket, not a file");
    if (toOriginal && file.OriginalPath.isEmpty())
        return QStringLiteral("its original place is not known");
    return QString();
}

QString LinkRefusal(const QString& treePath, const QByteArray& target)
{
    if (target.isEmpty() || target.contains('\0') || target.size() > LongestLink)
        return QStringLiteral("a link with no valid text, not made");
    const QString shown = ReadablePath(PathFromBytes(target));
    if (target.startsWith('/'))
        return QStringLiteral("a link to %1, outside the restored files, not made").arg(shown);
    // How deep below the top of the restored tree the link's text leads, step by step.
    qsizetype depth = treePath.count(u'/');
    for (const QByteArray& part : target.split('/')) {
        if (part == "..")
            --depth;
        else if (!part.isEmpty() && part != ".")
            ++depth;
        if (depth < 0)
            return QStringLiteral("a link to %1, outside the restored files, not made").arg(shown);
    }
    return QString();
}

QStringList ExistingDestinations(const RestoreRequest& request)
{
    QStringList existing;
    for (const BackupFile& file : request.Files) {
        const QString destination = RestoreDestination(file, request);
        if (!destination.isEmpty() && ReadFileStatus(destination).Kind != FileKind::Missing)
            existing.append(destination);
    }
    return existing;
}

RestoreJob::RestoreJob(const QString& setName, RestoreRequest request, LogSink& log, ProgressReporter* progress,
                       RunRecord* record)
    : SetName(setName), Request(std::move(request)), LogTo(log), Progress(progress), Record(record)
{
}

RestoreJob::~RestoreJob() = default;

void RestoreJob::Log(const QString& text)
{
    LogTo.AppendLine(SetName + QStringLiteral(": ") + text);
}

RestoreSummary RestoreJob::Run()
{
    RestoreSummary summary;
    if (Request.Whole) {
        // Read here, so that a download it needs is recorded as this restore's own.
        BackupContents contents = ReadBackup(*Request.Whole, Request.From, Record);
        for (const BackupProblem& problem : contents.Problems) {
            Log(QStringLiteral("!!!Couldn't read %1: %2").arg(ReadablePath(problem.Path), problem.Reason));
            ++summary.Failed;
        }
        Request.Files = std::move(contents.Files);
        Request.Whole.reset();
    }
    Log(QStringLiteral("Restoring to %1").arg(Request.ToOriginal ? QStringLiteral("the original places")
                                                                 : ReadablePath(Request.Folder)));
    if (Progress) {
        qint64 bytes = 0;
        for (const BackupFile& file : Request.Files)
            bytes += file.Size;
        Progress->TotalsKnown(qint64(Request.Files.size()), bytes);
    }
    if (!PasswordOpensBackup()) {
        summary.Failed = int(Request.Files.size());
        Log(QStringLiteral("Restored 0 files, skipped 0, failed %1").arg(summary.Failed));
        return summary;
    }
    for (const BackupFile& file : Request.Files) {
        if (StopRequested) {
            summary.Stopped = true;
            break;
        }
        const QString refusal = RestoreRefusal(file, Request.ToOriginal);
        if (!refusal.isEmpty()) {
            Log(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(file.TreePath), refusal));
            ++summary.Failed;
            continue;
        }
        const QString destination = RestoreDestination(file, Request);
        if (Progress)
            Progress->FileStarted(destination, file.Size);
        bool ok = true;
        try {
            if (RestoreOne(file, destination))
                ++summary.Restored;
            else
                ++summary.Skipped;
        } catch (const TransferStopped&) {
            summary.Stopped = true;
            ok = false;
        } catch (const Error& e) {
            Log(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(destination), e.Message()));
            ++summary.Failed;
            ok = false;
        } catch (const std::exception& e) {
            Log(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(destination),
                                                               QString::fromLocal8Bit(e.what())));
            ++summary.Failed;
            ok = false;
        }
        if (Progress)
            Progress->FileDone(destination, ok);
        if (summary.Stopped)
            break;
    }
    Archive.reset();
    Source.reset();
    Folder.reset();
    if (summary.Stopped)
        Log(QStringLiteral("Aborted"));
    Log(QStringLiteral("Restored %1 files, skipped %2, failed %3")
            .arg(summary.Restored)
            .arg(summary.Skipped)
            .arg(summary.Failed));
    return summary;
}

bool RestoreJob::PasswordOpensBackup()
{
    // The first archive tells: a wrong password is said once, before anything is written.
    for (const BackupFile& file : Request.Files) {
        if (file.Entry < 0)
            continue;
        try {
            ZipReader& reader = file.Remote ? RemoteArchiveFor(file.Source) : ArchiveFor(file.Source);
            reader.CheckPassword();
        } catch (const ZipWrongPassword&) {
            Log(QStringLiteral("!!!Wrong password for %1").arg(ReadablePath(file.Source)));
            return false;
        } catch (const Error&) {
            // Any other problem of the archive is reported with its files.
        }
        return true;
    }
    return true;
}

bool RestoreJob::RestoreOne(const BackupFile& file, const QString& destination)
{
    const DestinationFolder& folder = FolderFor(file);
    const QByteArray name = NameFor(file);
    bool isLink = false;
    const FileStatus existing = StatusIn(folder, name, isLink);
    bool replace = false;
    if (existing.Kind != FileKind::Missing) {
        if (isLink)
            throw Error(QStringLiteral("a link is there, not followed"));
        if (existing.Kind != FileKind::File)
            throw Error(QStringLiteral("something other than a file is there"));
        FileTimeNs backupTime = file.ModTime;
        // A Multi archive on a server is listed with the time of its upload; the file's own time
        // is inside it.
        if (file.Remote && file.Entry >= 0 && Request.Overwrite == OverwriteChoice::IfOlder)
            backupTime = RemoteArchiveFor(file.Source).Entries().at(std::size_t(file.Entry)).ModTime;
        replace = Request.Overwrite == OverwriteChoice::Always
            || (Request.Overwrite == OverwriteChoice::IfOlder && existing.ModTime < backupTime);
        if (!replace) {
            Log(QStringLiteral("Not overwritten: %1").arg(ReadablePath(destination)));
            return false;
        }
    }
    Log(ReadablePath(destination));
    const QString shown = ReadablePath(destination);
    ReadWatch watch(StopRequested, Progress);
    if (file.Entry >= 0) {
        ZipReader& reader = file.Remote ? RemoteArchiveFor(file.Source) : ArchiveFor(file.Source);
        const ZipReaderEntry& entry = reader.Entries().at(std::size_t(file.Entry));
        switch (KindOfEntryType(entry.Type)) {
        case EntryKind::Link:
            return PutLink(reader, std::size_t(file.Entry), file, destination, replace);
        case EntryKind::Other:
            throw Error(QStringLiteral("it is a device, FIFO or socket, not a file"));
        case EntryKind::File:
            break;
        }
        RestoredFile out(folder, name, shown, entry.Mode.has_value(), Tag());
        reader.ReadEntry(std::size_t(file.Entry),
                         [&out](const char* data, qint64 count) { out.Write(data, count); }, &watch);
        BackupFile read = file;
        read.ModTime = entry.ModTime;
        return Put(out, read, destination, entry.Mode, replace);
    }
    if (file.Remote) {
        // Downloaded straight into the hidden file this restore created: nothing is opened by
        // name again. A server keeps no permission bits worth giving back, so the file gets those
        // of a new file.
        RestoredFile out(folder, name, shown, false, Tag());
        Remote().FetchInto(file.Source, [&out](const char* data, qint64 count) { out.Write(data, count); }, &watch);
        return Put(out, file, destination, std::nullopt, replace);
    }
    // A copy carries its source's permission bits.
    SourceFile in(file.Source);
    const std::optional<unsigned> mode = in.Mode();
    RestoredFile out(folder, name, shown, true, Tag());
    const std::unique_ptr<char[]> buffer(new char[CopyBlock]);
    for (;;) {
        const qint64 got = in.Read(buffer.get(), CopyBlock);
        if (got == 0)
            break;
        out.Write(buffer.get(), got);
        if (!TransferGoesOn(&watch, got))
            throw TransferStopped();
    }
    return Put(out, file, destination, mode, replace);
}

bool RestoreJob::PutLink(ZipReader& reader, std::size_t index, const BackupFile& file, const QString& destination,
                         bool replace)
{
    QByteArray target;
    reader.ReadEntry(index, [&target](const char* data, qint64 count) {
        if (target.size() + count > LongestLink)
            throw Error(QStringLiteral("a link with no valid text, not made"));
        target.append(data, count);
    });
    const QString refusal = LinkRefusal(file.TreePath, target);
    if (!refusal.isEmpty())
        throw Error(refusal);
    if (!PlaceLink(*Folder, NameFor(file), target, replace, ReadablePath(destination), Tag())) {
        Log(QStringLiteral("Not overwritten: %1").arg(ReadablePath(destination)));
        return false;
    }
    return true;
}

const DestinationFolder& RestoreJob::FolderFor(const BackupFile& file)
{
    // Into a folder: the chosen folder as the user named it, then the backup's own folders, where
    // no link is followed. To the original places: the original folder as the system has it now.
    QString root;
    QString below;
    if (Request.ToOriginal) {
        root = FolderPart(file.OriginalPath);
    } else {
        root = Request.Folder;
        const qsizetype slash = file.TreePath.lastIndexOf(u'/');
        below = slash < 0 ? QString() : file.TreePath.left(slash);
    }
    const QString key = root + QChar(0) + below;
    if (Folder && FolderKey == key)
        return *Folder;
    Folder.reset();
    FolderKey.clear();
    Folder = std::make_unique<DestinationFolder>(OpenDestinationFolder(root, below, true));
    FolderKey = key;
    if (Record)
        Record->WillWriteIn(Folder->Path());
    return *Folder;
}

QByteArray RestoreJob::NameFor(const BackupFile& file) const
{
    const QString& path = Request.ToOriginal ? file.OriginalPath : file.TreePath;
    return PathBytes(path.mid(path.lastIndexOf(Request.ToOriginal ? PathSeparator : u'/') + 1));
}

QByteArray RestoreJob::Tag() const
{
    return Record ? Record->TempTag() : QByteArray();
}

bool RestoreJob::Put(RestoredFile& out, const BackupFile& file, const QString& destination,
                     std::optional<unsigned> mode, bool replace)
{
    if (!out.Place(file.ModTime, mode, replace)) {
        // Something appeared there while the file was read: it stays.
        Log(QStringLiteral("Not overwritten: %1").arg(ReadablePath(destination)));
        return false;
    }
    return true;
}

ZipReader& RestoreJob::ArchiveFor(const QString& path)
{
    if (!Archive || !ArchiveRemote.isEmpty() || Archive->Path() != path) {
        Archive.reset();
        ArchiveRemote.clear();
        Archive = std::make_unique<ZipReader>(path, ArchivePasswordOf(Request.From));
    }
    return *Archive;
}

ZipReader& RestoreJob::RemoteArchiveFor(const QString& remote)
{
    if (remote == ArchiveRemote) {
        if (Archive)
            return *Archive;
        // A Single archive that could not be read is not downloaded again for each of its files.
        throw Error(ArchiveProblem);
    }
    Archive.reset();
    ArchiveRemote.clear();
    FtpBackupSource& source = Remote();
    if (!ArchiveDownload.isEmpty())
        source.Discard(ArchiveDownload);
    ArchiveDownload.clear();
    // Only the stop: the progress counts the bytes as they come out of the archive.
    ReadWatch stopOnly(StopRequested, nullptr);
    ArchiveDownload = source.Download(remote, &stopOnly);
    ArchiveRemote = remote;
    try {
        Archive = std::make_unique<ZipReader>(ArchiveDownload, ArchivePasswordOf(Request.From));
    } catch (const ZipReadError& error) {
        ArchiveProblem = QStringLiteral("Couldn't read archive %1: %2").arg(ReadablePath(remote), error.Reason());
        throw Error(ArchiveProblem);
    }
    return *Archive;
}

FtpBackupSource& RestoreJob::Remote()
{
    if (!SourceProblem.isEmpty())
        throw Error(SourceProblem);
    if (!Source) {
        try {
            Source = std::make_unique<FtpBackupSource>(Request.From);
        } catch (const FtpError& error) {
            SourceProblem = error.Message();
            throw;
        }
    }
    return *Source;
}
