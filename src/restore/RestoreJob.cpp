#include "restore/RestoreJob.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "restore/ArchiveKeys.h"
#include "restore/StoreBackups.h"
#include "restore/RestoreFiles.h"
#include "restore/ReadWatch.h"
#include "zip/ZipReader.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace {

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
    : SetName(setName), Request(std::move(request)), Passwords(ArchivePasswordOf(Request.From)), LogTo(log),
      Progress(progress), Record(record)
{
}

RestoreJob::~RestoreJob() = default;

void RestoreJob::SetPasswordQuestion(ArchivePasswordQuestion ask)
{
    Passwords = ArchivePasswordOf(Request.From, std::move(ask), [this](const QString& line) { Log(line); });
}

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
                   && Request.Files[last].Source == file.Source)
                ++last;
            RestoreArchive(first, last, summary);
            first = last;
            continue;
        }
        ++first;
        // Archive files waiting for their sync go first: the lines keep the request's order.
        SettleWaiting(summary);
        RestoreAlone(file, summary);
    }
    if (!summary.Stopped)
        SettleWaiting(summary);
    Settling.clear();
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
            ArchiveFor(file).CheckPassword();
        } catch (const ZipWrongPassword&) {
            Log(QStringLiteral("!!!Wrong password for %1").arg(ReadablePath(Store().Shown(file.Source))));
            return false;
        } catch (const Error&) {
            // Any other problem of the archive is reported with its files.
        }
        return true;
    }
    return true;
}

void RestoreJob::RestoreAlone(const BackupFile& file, RestoreSummary& summary)
{
    const QString refusal = RestoreRefusal(file, Request.ToOriginal);
    if (!refusal.isEmpty()) {
        Log(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(file.TreePath), refusal));
        ++summary.Failed;
        return;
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
}

QString RestoreJob::Decide(const BackupFile& file, const QString& destination, bool& replace)
{
    const DestinationFolder& folder = FolderFor(file);
    bool isLink = false;
    const FileStatus existing = StatusIn(folder, NameFor(file), isLink);
    replace = false;
    if (existing.Kind == FileKind::Missing)
        return QString();
    if (isLink)
        throw Error(QStringLiteral("a link is there, not followed"));
    if (existing.Kind != FileKind::File)
        throw Error(QStringLiteral("something other than a file is there"));
    FileTimeNs backupTime = file.ModTime;
    // An archive's entry holds the file's own time (a Multi archive on a server is listed with
    // the time of its upload).
    if (file.Entry >= 0 && Request.Overwrite == OverwriteChoice::IfOlder)
        backupTime = ArchiveFor(file).Entries().at(std::size_t(file.Entry)).ModTime;
    replace = Request.Overwrite == OverwriteChoice::Always
        || (Request.Overwrite == OverwriteChoice::IfOlder && existing.ModTime < backupTime);
    return replace ? QString() : QStringLiteral("Not overwritten: %1").arg(ReadablePath(destination));
}

bool RestoreJob::RestoreOne(const BackupFile& file, const QString& destination)
{
    bool replace = false;
    const QString skip = Decide(file, destination, replace);
    if (!skip.isEmpty()) {
        Log(skip);
        return false;
    }
    const DestinationFolder& folder = FolderFor(file);
    const QByteArray name = NameFor(file);
    Log(ReadablePath(destination));
    const QString shown = ReadablePath(destination);
    ReadWatch watch(StopRequested, Progress);
    if (file.Entry >= 0) {
        ZipReader& reader = ArchiveFor(file);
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
    // Read straight into the hidden file this restore created: nothing is opened by name again.
    // A copy carries its source's permission bits where the store keeps them; else the file gets
    // those of a new file.
    RestoredFile out(folder, name, shown, file.Mode.has_value(), Tag());
    Store().Read(file.Source, [&out](const char* data, qint64 count) { out.Write(data, count); }, &watch);
    return Put(out, file, destination, file.Mode, replace);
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

// A line, a file of an archive written beside its destination and waiting for the sync of its
// batch and its move into place, or a file restored on its own when its turn comes (a link
// entry); kept in the order of the request.
struct RestoreJob::SettleStep {
    QString Line;                   // a line to write
    bool Alone = false;             // File is restored on its own, by RestoreAlone
    std::size_t File = 0;           // in the request
    std::size_t Entry = 0;          // in its archive
    std::shared_ptr<DestinationFolder> Folder;
    QByteArray Name;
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

// Files whose data is written are put in place once this many wait (or this many bytes, or this
// many folders are held open for them): one sync of the disk for them all.
constexpr std::size_t SettleFiles = 2000;
constexpr quint64 SettleBytes = quint64(256) << 20;
constexpr std::size_t SettleFolders = 256;
// The files of an archive taken in at once: bounds what is held for a huge archive.
constexpr std::size_t ChunkFiles = 8192;

// Writes the entries ZipReader::ReadEntries hands over into the files of their steps (on the
// reader's workers) and reports each written one (on the job's thread).
class ArchiveWriter : public ZipEntryHandler {
public:
    ArchiveWriter(std::vector<RestoreJob::SettleStep*>& steps, QByteArray tag, std::function<void(std::size_t)> done)
        : Steps(steps), Tag(std::move(tag)), Written(std::move(done)) {}
    void Data(std::size_t position, const char* data, qint64 size, bool end) override
    {
        RestoreJob::SettleStep& step = *Steps[position];
        if (!step.Out)
            step.Out = std::make_unique<RestoredFile>(*step.Folder, step.Name, ReadablePath(step.Destination),
                                                      step.Mode.has_value(), Tag);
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
    QByteArray Tag;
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
    std::vector<const DestinationFolder*> folders;
    for (; ready < Settling.size(); ++ready) {
        const SettleStep& step = *Settling[ready];
        if (!step.Line.isEmpty() || step.Alone)
            continue;
        if (!step.Written)
            break;
        if (!step.Failure && (folders.empty() || folders.back() != step.Folder.get()))
            folders.push_back(step.Folder.get());
    }
    std::exception_ptr syncFailure;
    try {
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        SyncDestinations(folders);
    } catch (...) {
        syncFailure = std::current_exception();
    }
    for (std::size_t i = 0; i < ready; ++i) {
        SettleStep& step = *Settling[i];
        if (!step.Line.isEmpty()) {
            Log(step.Line);
            continue;
        }
        if (step.Alone) {
            RestoreAlone(Request.Files[step.File], summary);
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
    SettlingFolders = 0;
}

void RestoreJob::RestoreArchive(std::size_t first, std::size_t last, RestoreSummary& summary)
{
    const BackupFile& head = Request.Files[first];
    ZipReader* reader = nullptr;
    QString problem;
    try {
        reader = &ArchiveFor(head);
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
    for (std::size_t from = first; from < last;) {
        // What each file needs is decided in order; its lines wait with it, so that they keep the
        // order of the files.
        std::vector<SettleStep*> steps;
        std::vector<std::size_t> indexes;
        const DestinationFolder* lastFolder = nullptr;
        std::size_t chunkFolders = 0;
        for (; from < last && steps.size() < ChunkFiles && chunkFolders < SettleFolders; ++from) {
            // Lines of skipped or refused files are written once many wait, even when no file of
            // this chunk is to be read: a restore that skips every file holds no list of them.
            if (steps.empty() && Settling.size() >= SettleFiles)
                SettleWaiting(summary);
            const BackupFile& file = Request.Files[from];
            const QString refusal = RestoreRefusal(file, Request.ToOriginal);
            if (!refusal.isEmpty()) {
                line(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(file.TreePath), refusal));
                ++summary.Failed;
                continue;
            }
            const QString destination = RestoreDestination(file, Request);
            if (!problem.isEmpty() || std::size_t(file.Entry) >= reader->Entries().size()
                || (file.Kind == EntryKind::Unread ? KindOfEntryType(reader->Entries()[std::size_t(file.Entry)].Type)
                                                   : file.Kind) != EntryKind::File) {
                // Restored on its own in its turn, which says what is wrong with it.
                auto step = std::make_unique<SettleStep>();
                step->Alone = true;
                step->File = from;
                Settling.push_back(std::move(step));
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
                const ZipReaderEntry& entry = reader->Entries()[std::size_t(file.Entry)];
                auto step = std::make_unique<SettleStep>();
                step->File = from;
                step->Entry = std::size_t(file.Entry);
                FolderFor(file);
                step->Folder = Folder;
                if (Folder.get() != lastFolder) {
                    lastFolder = Folder.get();
                    ++chunkFolders;
                    ++SettlingFolders;
                }
                step->Name = NameFor(file);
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
                line(QStringLiteral("!!!Couldn't restore %1: %2").arg(ReadablePath(destination), e.Message()));
                ++summary.Failed;
            }
        }
        ArchiveWriter writer(steps, Tag(), [&](std::size_t position) {
            ++SettlingFiles;
            SettlingBytes += steps[position]->Size;
            if (SettlingFiles >= SettleFiles || SettlingBytes >= SettleBytes || SettlingFolders >= SettleFolders)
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
        if (SettlingFolders >= SettleFolders)
            SettleWaiting(summary);
    }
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
    Folder = std::make_shared<DestinationFolder>(OpenDestinationFolder(root, below, true));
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

ZipReader& RestoreJob::ArchiveFor(const BackupFile& file)
{
    if (file.Source == ArchiveSource) {
        if (Archive)
            return *Archive;
        // An archive that could not be read is not fetched again for each of its files.
        throw Error(ArchiveProblem);
    }
    Archive.reset();
    ArchiveSource = file.Source;
    ArchiveProblem.clear();
    try {
        // Only the stop: the progress counts the bytes as they come out of the archive.
        ReadWatch stopOnly(StopRequested, nullptr);
        const QString local = Store().Local(file.Source, &stopOnly);
        Archive = std::make_unique<ZipReader>(local, Passwords, ZipNames::NotKept);
    } catch (const TransferStopped&) {
        ArchiveSource.clear();
        throw;
    } catch (const ZipReadError& error) {
        ArchiveProblem = QStringLiteral("Couldn't read archive %1: %2").arg(ReadablePath(Store().Shown(file.Source)), error.Reason());
        throw Error(ArchiveProblem);
    } catch (const Error& error) {
        ArchiveProblem = error.Message();
        throw;
    }
    return *Archive;
}

StoreBackupSource& RestoreJob::Store()
{
    if (!SourceProblem.isEmpty())
        throw Error(SourceProblem);
    if (!Source) {
        try {
            Source = std::make_unique<StoreBackupSource>(Request.From, 30000, Record);
        } catch (const TargetError& error) {
            SourceProblem = error.Message();
            throw;
        }
    }
    return *Source;
}
