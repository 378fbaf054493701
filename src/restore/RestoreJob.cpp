#include "restore/RestoreJob.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/FtpBackups.h"
#include "restore/RestoreFiles.h"
#include "restore/ReadWatch.h"
#include "zip/ZipReader.h"

#include <memory>

namespace {

constexpr qint64 CopyBlock = 256 * 1024;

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

RestoreJob::RestoreJob(const QString& setName, RestoreRequest request, LogSink& log, ProgressReporter* progress)
    : SetName(setName), Request(std::move(request)), LogTo(log), Progress(progress)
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
    Log(QStringLiteral("Restoring to %1").arg(Request.ToOriginal ? QStringLiteral("the original places")
                                                                 : ReadablePath(Request.Folder)));
    if (Progress) {
        qint64 bytes = 0;
        for (const BackupFile& file : Request.Files)
            bytes += file.Size;
        Progress->TotalsKnown(qint64(Request.Files.size()), bytes);
    }
    for (const BackupFile& file : Request.Files) {
        if (StopRequested) {
            summary.Stopped = true;
            break;
        }
        const QString destination = RestoreDestination(file, Request);
        if (destination.isEmpty()) {
            Log(QStringLiteral("!!!Couldn't restore %1: %2")
                    .arg(ReadablePath(file.TreePath),
                         LeavesItsFolder(file.TreePath) || LeavesItsFolder(file.OriginalPath)
                             ? QStringLiteral("its name leads out of its folder (\"..\")")
                             : QStringLiteral("its original place is not known")));
            ++summary.Failed;
            continue;
        }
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
    if (summary.Stopped)
        Log(QStringLiteral("Aborted"));
    Log(QStringLiteral("Restored %1 files, skipped %2, failed %3")
            .arg(summary.Restored)
            .arg(summary.Skipped)
            .arg(summary.Failed));
    return summary;
}

bool RestoreJob::RestoreOne(const BackupFile& file, const QString& destination)
{
    const FileStatus existing = ReadFileStatus(destination);
    bool replace = false;
    if (existing.Kind != FileKind::Missing) {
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
    MakeFolders(FolderPart(destination));
    ReadWatch watch(StopRequested, Progress);
    if (file.Entry >= 0) {
        ZipReader& reader = file.Remote ? RemoteArchiveFor(file.Source) : ArchiveFor(file.Source);
        const ZipReaderEntry& entry = reader.Entries().at(std::size_t(file.Entry));
        RestoredFile out(destination, entry.Mode.has_value());
        reader.ReadEntry(std::size_t(file.Entry),
                         [&out](const char* data, qint64 count) { out.Write(data, count); }, &watch);
        BackupFile read = file;
        read.ModTime = entry.ModTime;
        return Put(out, read, destination, entry.Mode, replace);
    }
    if (file.Remote) {
        // Downloaded straight into the hidden file beside the destination; a server keeps no
        // permission bits worth giving back, so the file gets those of a new file.
        RestoredFile out(destination, false);
        Remote().Fetch(file.Source, out.TempPath(), &watch);
        return Put(out, file, destination, std::nullopt, replace);
    }
    // A copy carries its source's permission bits.
    SourceFile in(file.Source);
    const std::optional<unsigned> mode = in.Mode();
    RestoredFile out(destination, true);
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
        Archive = std::make_unique<ZipReader>(path);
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
        Archive = std::make_unique<ZipReader>(ArchiveDownload);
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
