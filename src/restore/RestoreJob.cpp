#include "restore/RestoreJob.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/FtpBackups.h"
#include "restore/RestoreFiles.h"
#include "platform/DurableFile.h"
#include "restore/ReadWatch.h"
#include "zip/ZipReader.h"

#include <exception>
#include <functional>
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
    for (std::size_t first = 0; first < Request.Files.size();) {
        if (StopRequested) {
            summary.Stopped = true;
            break;
        }
        const BackupFile& file = Request.Files[first];
        if (file.Entry >= 0) {
            // Neighbours in one archive are restored together.
            std::size_t last = first + 1;
            while (last < Request.Files.size() && Request.Files[last].Entry >= 0
                   && Request.Files[last].Remote == file.Remote && Request.Files[last].Source == file.Source)
                ++last;
            RestoreArchive(first, last, summary);
            first = last;
            if (summary.Stopped)
                break;
            continue;
        }
        ++first;
        // Archive files waiting for their sync go first: the lines keep the request's order.
        SettleWaiting(summary);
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
    if (!summary.Stopped)
        SettleWaiting(summary);
    Settling.clear();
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

QString RestoreJob::Decide(const BackupFile& file, const QString& destination, bool& replace)
{
    const FileStatus existing = ReadFileStatus(destination);
    replace = false;
    if (existing.Kind == FileKind::Missing)
        return QString();
    if (existing.Kind != FileKind::File)
        throw Error(QStringLiteral("something other than a file is there"));
    FileTimeNs backupTime = file.ModTime;
    // A Multi archive on a server is listed with the time of its upload; the file's own time
    // is inside it.
    if (file.Remote && file.Entry >= 0 && Request.Overwrite == OverwriteChoice::IfOlder)
        backupTime = RemoteArchiveFor(file.Source).Entries().at(std::size_t(file.Entry)).ModTime;
    replace = Request.Overwrite == OverwriteChoice::Always
        || (Request.Overwrite == OverwriteChoice::IfOlder && existing.ModTime < backupTime);
    return replace ? QString() : QStringLiteral("Not overwritten: %1").arg(ReadablePath(destination));
}

// A line, or a file of an archive written beside its destination and waiting for the sync of
// its batch and its move into place; kept in the order of the request.
struct RestoreJob::SettleStep {
    QString Line;                   // a line to write; empty for a file
    std::size_t File = 0;           // in the request
    std::size_t Entry = 0;          // in its archive
    QString Destination;
    bool Replace = false;
    quint64 Size = 0;
    FileTimeNs ModTime = 0;
    std::optional<unsigned> Mode;
    std::unique_ptr<RestoredFile> Out;
    std::exception_ptr Failure;
    bool Written = false;           // its data is written (or failed): it may be settled
};

namespace {

// Files whose data is written are put in place once this many wait (or this many bytes): one sync
// of the disk for them all.
constexpr std::size_t SettleFiles = 2000;
constexpr quint64 SettleBytes = quint64(256) << 20;
// The files of an archive taken in at once: bounds what is held for a huge archive.
constexpr std::size_t ChunkFiles = 8192;

// Writes the entries ZipReader::ReadEntries hands over into the files of their steps (on the
// reader's workers) and reports each written one (on the job's thread).
class ArchiveWriter : public ZipEntryHandler {
public:
    ArchiveWriter(std::vector<RestoreJob::SettleStep*>& steps, std::function<void(std::size_t)> done)
        : Steps(steps), Written(std::move(done)) {}
    void Data(std::size_t position, const char* data, qint64 size, bool end) override
    {
        RestoreJob::SettleStep& step = *Steps[position];
        if (!step.Out)
            step.Out = std::make_unique<RestoredFile>(step.Destination, step.Mode.has_value());
        if (size > 0)
            step.Out->Write(data, size);
        if (end)
            step.Out->Finish(step.ModTime, step.Mode, false);
    }
    void Done(std::size_t position, std::exception_ptr failure) override
    {
        Steps[position]->Failure = failure;
        Steps[position]->Written = true;
        Written(position);
    }

private:
    std::vector<RestoreJob::SettleStep*>& Steps;
    std::function<void(std::size_t)> Written;
};

QString FailureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

}  // namespace

void RestoreJob::SettleWaiting(RestoreSummary& summary)
{
    std::size_t ready = 0;  // steps before it can be settled
    QStringList folders;
    QString lastFolder;
    for (; ready < Settling.size(); ++ready) {
        const SettleStep& step = *Settling[ready];
        if (!step.Line.isEmpty())
            continue;
        if (!step.Written)
            break;
        const QString folder = FolderPart(step.Destination);
        if (!step.Failure && folder != lastFolder)
            folders.append(lastFolder = folder);
    }
    folders.removeDuplicates();
    std::exception_ptr syncFailure;
    try {
        if (!folders.isEmpty())
            SyncFileSystems(folders);
    } catch (...) {
        syncFailure = std::current_exception();
    }
    for (std::size_t i = 0; i < ready; ++i) {
        SettleStep& step = *Settling[i];
        if (!step.Line.isEmpty()) {
            Log(step.Line);
            continue;
        }
        const QString shown = ReadablePath(step.Destination);
        if (Progress)
            Progress->FileStarted(step.Destination, qint64(step.Size));
        Log(shown);
        bool ok = false;
        try {
            if (step.Failure)
                std::rethrow_exception(step.Failure);
            if (syncFailure)
                std::rethrow_exception(syncFailure);
            ok = step.Out->Settle(step.Replace);
            if (ok) {
                ++summary.Restored;
            } else {
                // Something appeared there while the file was read: it stays.
                Log(QStringLiteral("Not overwritten: %1").arg(shown));
                ++summary.Skipped;
            }
        } catch (...) {
            Log(QStringLiteral("!!!Couldn't restore %1: %2").arg(shown, FailureText(std::current_exception())));
            ++summary.Failed;
        }
        if (Progress)
            Progress->FileDone(step.Destination, ok);
    }
    Settling.erase(Settling.begin(), Settling.begin() + std::ptrdiff_t(ready));
    SettlingFiles = 0;
    SettlingBytes = 0;
}

void RestoreJob::RestoreArchive(std::size_t first, std::size_t last, RestoreSummary& summary)
{
    const BackupFile& head = Request.Files[first];
    ZipReader* reader = nullptr;
    QString problem;
    try {
        reader = head.Remote ? &RemoteArchiveFor(head.Source) : &ArchiveFor(head.Source);
    } catch (const TransferStopped&) {
        summary.Stopped = true;
        return;
    } catch (const Error& e) {
        problem = e.Message();
    }
    const auto line = [this](const QString& text) {
        auto step = std::make_unique<SettleStep>();
        step->Line = text;
        Settling.push_back(std::move(step));
    };
    ReadWatch watch(StopRequested, Progress);
    for (std::size_t from = first; from < last; from += ChunkFiles) {
        const std::size_t to = std::min(last, from + ChunkFiles);
        // What each file needs is decided in order; its lines wait with it, so that they keep the
        // order of the files.
        std::vector<SettleStep*> steps;
        std::vector<std::size_t> indexes;
        QString madeFolder;
        for (std::size_t i = from; i < to; ++i) {
            const BackupFile& file = Request.Files[i];
            const QString destination = RestoreDestination(file, Request);
            const auto fail = [&](const QString& shown, const QString& why) {
                line(QStringLiteral("!!!Couldn't restore %1: %2").arg(shown, why));
                ++summary.Failed;
            };
            if (destination.isEmpty()) {
                fail(ReadablePath(file.TreePath),
                     LeavesItsFolder(file.TreePath) || LeavesItsFolder(file.OriginalPath)
                         ? QStringLiteral("its name leads out of its folder (\"..\")")
                         : QStringLiteral("its original place is not known"));
                continue;
            }
            if (!problem.isEmpty()) {
                fail(ReadablePath(destination), problem);
                continue;
            }
            if (std::size_t(file.Entry) >= reader->Entries().size()) {
                fail(ReadablePath(destination), QStringLiteral("no such entry in %1").arg(ReadablePath(reader->Path())));
                continue;
            }
            try {
                bool replace = false;
                const QString skip = Decide(file, destination, replace);
                if (!skip.isEmpty()) {
                    line(skip);
                    ++summary.Skipped;
                    continue;
                }
                const QString folder = FolderPart(destination);
                if (folder != madeFolder) {
                    MakeFolders(folder);
                    madeFolder = folder;
                }
                const ZipReaderEntry& entry = reader->Entries()[std::size_t(file.Entry)];
                auto step = std::make_unique<SettleStep>();
                step->File = i;
                step->Entry = std::size_t(file.Entry);
                step->Destination = destination;
                step->Replace = replace;
                step->Size = entry.Size;
                step->ModTime = entry.ModTime;
                step->Mode = entry.Mode;
                steps.push_back(step.get());
                indexes.push_back(step->Entry);
                Settling.push_back(std::move(step));
            } catch (const TransferStopped&) {
                summary.Stopped = true;
                break;
            } catch (const Error& e) {
                fail(ReadablePath(destination), e.Message());
            }
        }
        ArchiveWriter writer(steps, [&](std::size_t position) {
            ++SettlingFiles;
            SettlingBytes += steps[position]->Size;
            if (SettlingFiles >= SettleFiles || SettlingBytes >= SettleBytes)
                SettleWaiting(summary);
        });
        try {
            if (!summary.Stopped && !indexes.empty())
                reader->ReadEntries(indexes, writer, &watch);
        } catch (const TransferStopped&) {
            summary.Stopped = true;
        }
        if (summary.Stopped || StopRequested) {
            // Files not yet in place are given up, their hidden files removed.
            summary.Stopped = true;
            Settling.clear();
            return;
        }
    }
}

bool RestoreJob::RestoreOne(const BackupFile& file, const QString& destination)
{
    bool replace = false;
    const QString skip = Decide(file, destination, replace);
    if (!skip.isEmpty()) {
        Log(skip);
        return false;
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
