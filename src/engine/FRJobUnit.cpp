#include "engine/FRJobUnit.h"

#include "engine/Newer.h"
#include "engine/TargetPath.h"
#include "platform/DateTimeText.h"
#include "platform/DurableFile.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

namespace {

// How many archives of their own, and how many bytes of their sources, wait for one sync.
constexpr std::size_t PendingArchiveFiles = 256;
constexpr qint64 PendingArchiveBytes = qint64(256) << 20;

constexpr int LevelCompressed = 6;
constexpr int LevelStored = 0;
constexpr FileTimeNs NsPerMs = 1000000;

const QString ZipExtension = QStringLiteral(".zip");

// A day count as the file system counts time; a value that is no date counts as long ago.
FileTimeNs FileTimeOf(double days)
{
    const QDateTime local = QDateTimeFromDateTime(days);
    if (!local.isValid())
        return std::numeric_limits<FileTimeNs>::min();
    return local.toMSecsSinceEpoch() * NsPerMs;
}

// A file-system time as a day count, cut to the millisecond below it.
double DateTimeOfFileTime(FileTimeNs time)
{
    FileTimeNs ms = time / NsPerMs;
    if (time < 0 && time % NsPerMs != 0)
        --ms;
    return DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

// Why a zip command failed: the system's reason when it left one, else what the code says.
QString ZipReason(int code, int error)
{
    if (error != 0)
        return QString::fromLocal8Bit(std::strerror(error));
    if (code == ZlibZip::OpenOrReadFailed)
        return QStringLiteral("the file could not be opened or read");
    if (code == ZlibZip::EntryCut)
        return QStringLiteral("an entry could not be finished; the archive is not whole");
    return QStringLiteral("zip error %1").arg(code);
}

// Why a queued file did not reach its archive.
QString ZipReason(const ZipEntryResult& result)
{
    if (result.Result == ZlibZip::EntryCut)
        return result.Reason + QStringLiteral("; the archive is not whole");
    if (!result.Reason.isEmpty())
        return result.Reason;
    return ZipReason(result.Result, 0);
}

QString ErrorText(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->Message();
    return QString::fromLocal8Bit(e.what());
}

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(PathSeparator))
        return folder + name;
    return folder + PathSeparator + name;
}

}  // namespace

TRunJob::TRunJob(const SetData& set, const AppData& settings, LogSink& log, const QString& setFile)
    : JobSet(set), Store(OpenTarget(set)), Settings(settings), SetFile(setFile), LogTo(log)
{
}

TRunJob::~TRunJob() = default;

void TRunJob::Log(const QString& text)
{
    // Lines of copies and uploads still with the workers come first (a no-op within their own lines).
    if (!Copies.Finishing())
        SubmitCopies();
    Copies.Drain();
    if (LaneWork)
        LaneWork->Drain();
    LogTo.AppendLine(JobSet.Name + QStringLiteral(": ") + text);
}

void TRunJob::Stop()
{
    StopRequested = true;
}

void TRunJob::CopyResultsTo(SetData& set) const
{
    for (int i = 0; i < JobSet.ItemCount() && i < set.ItemCount(); ++i)
        set.Items[i].Size = JobSet.Items[i].Size;
    set.LastRun = JobSet.LastRun;
    set.Status = JobSet.Status;
}

void TRunJob::Fail(const QString& text)
{
    Log(QStringLiteral("!!!") + text);
}

template <typename Step>
void TRunJob::Guarded(Step step)
{
    try {
        step();
    } catch (const std::exception& e) {
        Fail(ErrorText(e));
        Tally.OtherFailures = true;
    }
}

RunOutcome TRunJob::Run(int mode)
{
    Mode = mode;
    JobSet.OutOfDate = 0;
    static_cast<RunState&>(*this) = RunState();
    ZipWriter.SetEncryption(nullptr);
    double runStart = JobSet.LastRun;
    RunLastRun = JobSet.LastRun;

    // A second run of the set, in this process or another, would share its target and temp files.
    Workspace = std::make_unique<RunWorkspace>();
    // The store names its temporary files after the run and records where it leaves them.
    Store->Record = Workspace.get();
    if (!SetFile.isEmpty()) {
        try {
            if (!Workspace->Lock(SetFile)) {
                Fail(JobSet.Name + QStringLiteral(" is already running"));
                return RunOutcome::Failed;
            }
        } catch (const FileError& e) {
            Fail(e.Message());
            return RunOutcome::Failed;
        }
    }

    Log(QStringLiteral("Starting"));
    try {
        if (Mode == JobModeBackup)
            ClearLeftovers();
        Uploading = Mode == JobModeBackup && Store->LocalFolder().isEmpty();
        // Archives for a store that is no folder here are built in the temp folder even when a
        // hand-edited set says otherwise: built "in the target" they would land in a local folder
        // named after the target (password included) and never be uploaded.
        if (Uploading)
            JobSet.UseTemp = 1;
        // Plain copies are one file per source file, as the properties dialog always writes them: a
        // hand-edited set that asks for plain copies in one archive is run that way too.
        if (JobSet.Compress == 0)
            JobSet.TargetType = 1;
        // How each file is delivered, decided once for the run.
        Way = JobSet.Compress == 0 ? (Uploading ? DeliveryWay::Upload : DeliveryWay::Copy)
            : JobSet.TargetType != 0 ? DeliveryWay::OwnArchive : DeliveryWay::SingleArchive;
        PrepareRun();
        if (Mode == JobModeBackup && JobSet.Compress != 0 && JobSet.Encrypt != 0)
            PrepareEncryption();
        Watch.TotalsKnown(0, JobSet.Size);
        // The zip workers read sources through the run's watch: Stop reaches inside a file.
        ZipWriter.SetWatch(&Watch);
        // A target that cannot be reached ends the run at once, with one line: building the whole
        // backup only to throw it away (or leave it in the temp folder) helps nobody.
        if (Uploading && !OpenStore())
            throw TargetUnreachable();
        if (Uploading) {
            ClearRemoteLeftovers();
            OpenLanes();
        }
        if (Mode == JobModeBackup && !Uploading && JobSet.TargetType == 0) {
            const FileKind kind = ReadFileStatus(JobSet.TargetPath).Kind;
            if (kind != FileKind::Folder) {
                Fail(QStringLiteral("The target folder %1 %2").arg(ReadablePath(JobSet.TargetPath),
                     kind == FileKind::Missing ? QStringLiteral("does not exist") : QStringLiteral("is not a folder")));
                throw TargetUnreachable();
            }
        }
        if (JobSet.TargetType == 0 && Mode == JobModeBackup)
            OpenSingleArchive();

        // The run's time is taken before the walk: a file changed while the run goes on is newer
        // than it, so the next incremental run takes that file again.
        runStart = DateTimeOfFileTime(FileClockNow());
        qint64 selected = 0;
        for (int i = 0; i < JobSet.ItemCount() && !StopRequested; ++i) {
            ItemData& item = JobSet.Items[i];
            BaseDir = ItemBaseDir(item.Path, GetAttributes(item.Path));
            BaseCut = RelativeCut(BaseDir);
            item.Size = WalkPath(item.Path);
            selected += item.Size;
        }
        // The walk runs ahead of the zip workers and copies: from here the total is exact.
        if (!StopRequested)
            Watch.WalkCounted(selected);
    } catch (const TransferStopped&) {
        // A transfer saw the stop inside its file: the run ends as stopped, through its closing steps.
    } catch (const TargetUnreachable&) {
        Tally.Broken = true;  // said in its line
    } catch (const std::exception& e) {
        // An invalid mask, or anything else no step could deal with: the run ends like a stop.
        Fail(ErrorText(e));
        Tally.Broken = true;
    }

    // The closing steps run whatever ended the walk: the files still with the zip writer are
    // written, the Single archive is finished and, when the run took every file, brought to the
    // target; the connection is closed once uploads have been read back through it.
    Guarded([this] { ZipWriter.Drain(); });
    Guarded([this] {
        SubmitCopies();
        Copies.Drain();
    });
    if (LaneWork)
        Guarded([this] { LaneWork->Drain(); });
    Guarded([this] { PutPendingInPlace(); });
    Guarded([this] { WriteFileList(); });
    Guarded([this] { CloseSingleArchive(); });
    Guarded([this] { SyncFolders(); });
    // Read back while the set's lock is still held: no other run can change the target meanwhile.
    if (Verifying() && !Tally.Broken && !StopRequested)
        Guarded([this] { VerifyDelivered(); });
    // Under the set's lock, so no other run writes while backups go.
    Guarded([this] { ApplyRetention(); });
    if (Uploading)
        Guarded([this] { CloseStore(); });
    Previous.reset();
    if (!PreviousDownload.isEmpty())
        Guarded([this] { RemoveFile(PreviousDownload); });
    Workspace->Finish();
    Store->Record = nullptr;
    Workspace.reset();  // the lock goes with the run

    // A stop is said once, in the Aborted line: the files it cut short are no failures of their own.
    if (Tally.FailedFiles > 0 && !StopRequested) {
        Fail(Tally.FailedFiles == 1 ? QStringLiteral("1 file could not be backed up")
                              : QStringLiteral("%1 files could not be backed up").arg(Tally.FailedFiles));
    }
    const RunOutcome outcome = Tally.Outcome(StopRequested);
    if (outcome == RunOutcome::Stopped) {
        Log(AbortedText());
    } else if (outcome != RunOutcome::Failed) {
        Log(JobSet.OutOfDate != 0 ? QStringLiteral("Some files were out of date")
                                  : QStringLiteral("All files were current"));
    }
    if (Mode == JobModeBackup)
        JobSet.OutOfDate = 0;
    // Only a run that took every file moves LastRun on; otherwise the next incremental run must
    // take the files this one missed.
    if (outcome == RunOutcome::Completed)
        JobSet.LastRun = runStart;
    Log(QStringLiteral("Finished"));
    return outcome;
}

void TRunJob::PrepareRun()
{
    TargetName = TargetNameOf(JobSet.Name, JobSet.Timestamp != 0, JobSet.LastRun);
    if (JobSet.UseTemp == 0) {
        TargetDir = JobSet.TargetPath;
    } else {
        TargetDir = Settings.TempPath.isEmpty() ? QDir::tempPath() : Settings.TempPath;
        // A backup builds its archives in a folder of its own there, which no other run touches.
        if (Mode == JobModeBackup) {
            Workspace->MakeTempFolder(TargetDir, JobSet.Name);
            TargetDir = Workspace->TempFolder();
        }
    }
    OwnOutput = JoinPath(JobSet.TargetPath, TargetName);
    OwnLocalOutput = JoinPath(TargetDir, TargetName);
    TargetRoot = OwnOutput + PathSeparator;
    LocalRoot = OwnLocalOutput + PathSeparator;
    SingleFinalPath = JoinPath(JobSet.TargetPath, TargetName + ZipExtension);
    // Built in the target, the archive has a hidden name until it is complete.
    if (Mode == JobModeBackup && JobSet.TargetType == 0 && JobSet.UseTemp == 0)
        SingleArchivePath = Workspace->HiddenName(JobSet.TargetPath);
    else
        SingleArchivePath = JoinPath(TargetDir, TargetName + ZipExtension);
    LastRunTime = FileTimeOf(JobSet.LastRun);

    Selection = FileSelection::FilesOf(JobSet);
    Compression = FileSelection(JobSet.CompressIncludeMasks, JobSet.CompressExcludeMasks);
}

void TRunJob::OpenSingleArchive()
{
    // The path is the run's own (hidden, or in its temp folder): nothing there needs deleting.
    errno = 0;
    const int result = ZipWriter.Zip(QStringLiteral("OPEN"), &SingleArchivePath, LevelCompressed);
    const int error = errno;
    SingleOpen = result == 0;
    if (!SingleOpen) {
        Fail(QStringLiteral("Couldn't create archive %1: %2").arg(ReadablePath(SingleArchivePath), ZipReason(result, error)));
        Tally.OtherFailures = true;
        return;
    }
    OpenPreviousArchive();
}

void TRunJob::CloseSingleArchive()
{
    if (!SingleOpen)
        return;
    SingleOpen = false;
    // Only an archive that will replace the previous one needs its entries.
    bool carried = true;
    if (Previous && SingleArchiveUnfit().isEmpty())
        carried = CarryPreviousEntries();
    Previous.reset();
    errno = 0;
    const int result = ZipWriter.Zip(QStringLiteral("CLOSE"), &SingleArchivePath, LevelCompressed);
    const int error = errno;
    bool arrived = false;
    QString unfit = result == 0 ? SingleArchiveUnfit() : QString();
    if (unfit.isEmpty() && !carried)
        unfit = QStringLiteral("the files of the previous archive could not be carried over");
    if (StopRequested) {
        // Said by the Aborted line; the cut archive goes below.
    } else if (result != 0) {
        Fail(QStringLiteral("Couldn't close archive %1: %2").arg(ReadablePath(SingleArchivePath), ZipReason(result, error)));
    } else if (!unfit.isEmpty()) {
        const QString shown = Uploading ? ReadablePath(NamePart(SingleFinalPath)) + QStringLiteral(" on ") + Store->Shown()
                                        : ReadablePath(SingleFinalPath);
        if (!Uploading && ReadFileStatus(SingleFinalPath).Kind == FileKind::Missing)
            Fail(QStringLiteral("No archive was written to %1: %2").arg(shown, unfit));
        else
            Fail(QStringLiteral("The previous archive %1 was kept: %2").arg(shown, unfit));
    } else if (JobSet.UseTemp != 0) {
        // An archive for upload is checked here, before it goes: only its upload is read back.
        if (Uploading && Verifying())
            CheckBuiltArchive(SingleArchivePath, SingleFinalPath);
        arrived = TransferFile(SingleArchivePath, SingleFinalPath, TargetName + ZipExtension, true);
    } else {
        try {
            PutInPlace(SingleArchivePath, SingleFinalPath);
            arrived = true;
        } catch (const FileError& e) {
            Fail(e.Message());
        }
    }
    // A cut or partial archive is no backup: it goes, and the previous one stays. A complete one
    // that could not be brought over stays in the temp folder, as its line says.
    if (!arrived && (JobSet.UseTemp == 0 || result != 0 || !unfit.isEmpty() || StopRequested)) {
        try {
            RemoveFile(SingleArchivePath);
        } catch (const FileError& e) {
            Fail(e.Message());
        }
    }
    if (!arrived) {
        // Every file of a lost archive is a file not backed up; a stop is said by its own line.
        if (!StopRequested)
            Tally.FailedFiles += SingleCount;
        Tally.OtherFailures = true;
        // Nor is there anything of this run to read back: the archive there is the previous one.
        std::erase_if(Delivered, [this](const Delivery& d) { return d.Target == SingleFinalPath; });
    }
}

QString TRunJob::AbortedText() const
{
    if (Mode != JobModeBackup)
        return QStringLiteral("Aborted");
    if (JobSet.Compress != 0 && JobSet.TargetType == 0) {
        if (!Uploading && ReadFileStatus(SingleFinalPath).Kind == FileKind::Missing)
            return QStringLiteral("Aborted; no archive was written");
        return QStringLiteral("Aborted; the previous backup was kept");
    }
    return QStringLiteral("Aborted; the files done so far were backed up, the others keep their previous backup");
}

QString TRunJob::SingleArchiveUnfit() const
{
    if (Tally.Broken)
        return QStringLiteral("the run broke off");
    if (StopRequested)
        return QStringLiteral("the run was stopped");
    if (Tally.WalkIncomplete)
        return QStringLiteral("not every item could be read whole");
    if (Tally.SingleSpoiled)
        return QStringLiteral("a file could not be read whole");
    return QString();
}

void TRunJob::ClearLeftovers()
{
    QStringList problems;
    const int removed = Workspace->Begin(problems);
    for (const QString& problem : problems) {
        Fail(problem);
        Tally.OtherFailures = true;
    }
    if (removed == 1)
        Log(QStringLiteral("Removed 1 temporary file left by an earlier run that did not end"));
    else if (removed > 1)
        Log(QStringLiteral("Removed %1 temporary files left by an earlier run that did not end").arg(removed));
}

void TRunJob::SyncFolders()
{
    for (const QString& folder : std::as_const(FoldersToSync)) {
        try {
            SyncFolder(folder);
        } catch (const FileError& e) {
            Fail(e.Message());
            Tally.OtherFailures = true;
        }
    }
    FoldersToSync.clear();
}

void TRunJob::PutInPlace(const QString& complete, const QString& destination)
{
    if (!RenameSynced(complete, destination))
        throw FileError(QStringLiteral("Couldn't rename %1 to %2: not on one file system")
                            .arg(ReadablePath(complete), ReadablePath(destination)),
                        QStringLiteral("not on one file system"));
    FoldersToSync.insert(FolderPart(destination));
}

void TRunJob::PutPendingInPlace()
{
    std::vector<PendingArchive> batch;
    batch.swap(PendingArchives);
    PendingBytes = 0;
    if (batch.empty())
        return;
    QStringList folders;
    for (const PendingArchive& pending : batch) {
        if (folders.isEmpty() || folders.back() != FolderPart(pending.Archive))
            folders.append(FolderPart(pending.Archive));
    }
    // Should the batch's sync fail, each archive is synced alone, so only those that cannot be
    // written fail.
    bool synced = true;
    try {
        SyncFileSystems(folders);
    } catch (const FileError&) {
        synced = false;
    }
    for (const PendingArchive& pending : batch) {
        try {
            if (synced) {
                RenameFile(pending.Archive, pending.Target);
                FoldersToSync.insert(FolderPart(pending.Target));
            } else {
                PutInPlace(pending.Archive, pending.Target);
            }
            if (Verifying())
                Delivered.push_back(ZipDelivery(pending.Entry, pending.Target, pending.Stored));
        } catch (const FileError& e) {
            Fail(e.Message());
            try {
                RemoveFile(pending.Archive);
            } catch (const FileError&) {
            }
            ++Tally.FailedFiles;
        }
    }
}

void TRunJob::MoveArchive(const QString& source, const QString& destination)
{
    if (RenameSynced(source, destination)) {
        FoldersToSync.insert(FolderPart(destination));
        return;
    }
    // Another file system: a complete copy beside the destination is put in place the same way.
    const QString hidden = Workspace->HiddenName(FolderPart(destination));
    try {
        CopyFileReplacing(source, hidden, nullptr, Workspace->TempTag());
        PutInPlace(hidden, destination);
    } catch (const FileError&) {
        try {
            RemoveFile(hidden);
        } catch (const FileError&) {
        }
        throw;
    }
    RemoveFile(source);
}

QString TRunJob::TempArchivePath(const QString& bareName) const
{
    QString path = JoinPath(TargetDir, bareName);
    const QString stem = bareName.endsWith(ZipExtension) ? bareName.chopped(ZipExtension.size()) : bareName;
    for (int n = 2; KeptArchives.contains(path) || QueuedArchives.contains(path); ++n)
        path = JoinPath(TargetDir, QStringLiteral("%1-%2").arg(stem).arg(n) + ZipExtension);
    return path;
}

bool TRunJob::IsOwnOutput(const QString& path) const
{
    return path == OwnOutput || path == OwnLocalOutput || path == SingleArchivePath
        || path == SingleFinalPath;
}

bool TRunJob::IsOwnFolder(const QString& path, const FileIdentity& identity) const
{
    return IsOwnOutput(path) || OwnFolderPaths.contains(path)
        || std::find(OwnFolders.begin(), OwnFolders.end(), identity) != OwnFolders.end();
}

void TRunJob::WalkFailure(const QString& text)
{
    Fail(text);
    Tally.OtherFailures = true;
    Tally.WalkIncomplete = true;
}

int TRunJob::GetAttributes(const QString& path)
{
    return FileAttributes(path);
}

bool TRunJob::Selected(const QString& name) const
{
    return Selection.Selected(name);
}

qint64 TRunJob::WalkPath(const QString& path)
{
    if (StopRequested)
        return 0;
    // The target and the temp folder are looked up for every item: an earlier item may have made them.
    const QString temp = Settings.TempPath.isEmpty() ? QDir::tempPath() : Settings.TempPath;
    OwnFolderPaths.clear();
    OwnFolders.clear();
    for (QString folder : {JobSet.TargetPath, temp}) {
        while (folder.size() > 1 && folder.endsWith(PathSeparator))
            folder.chop(1);
        OwnFolderPaths.append(folder);
        if (const auto identity = IdentityOf(folder))
            OwnFolders.push_back(*identity);
    }

    try {
        // One status read tells a folder from a file item.
        const FileStatus status = ReadItemStatus(path);
        if (status.Kind == FileKind::Folder) {
            FolderListing listing(path, true);
            if (listing.IsOpen())
                return WalkFolder(listing, path);
        } else if (status.Kind == FileKind::File) {
            if (!Selected(NamePart(path)))
                return 0;
            ProcessFile(path, status);
            return status.Size;
        } else if (status.Kind == FileKind::Special) {
            // Never read (a FIFO would hang the run), and never left out in silence.
            Fail(QStringLiteral("Not backed up: %1 is a FIFO, socket or device, not a file or folder").arg(ReadablePath(path)));
            Tally.OtherFailures = true;
            return 0;
        } else if (status.Kind == FileKind::Other) {
            return 0;
        }
        // Nothing there (an unmounted disk, a moved folder), or gone between the two looks.
        WalkFailure(QStringLiteral("Item not found: %1").arg(ReadablePath(path)));
    } catch (const FileError& e) {
        WalkFailure(e.Message());
    }
    return 0;
}

qint64 TRunJob::WalkFolder(FolderListing& listing, const QString& path)
{
    qint64 total = 0;
    const QString prefix = path.endsWith(PathSeparator) ? path : path + PathSeparator;
    try {
        FolderEntry entry;
        while (!StopRequested && listing.Next(entry)) {
            switch (Selection.StepOf(entry.Status.Kind, entry.Name)) {
            case WalkStep::Enter: {
                const QString folder = prefix + entry.Name;
                if (IsOwnOutput(folder) || StopRequested)
                    break;
                try {
                    FolderListing below(listing, entry.Name, folder);
                    if (below.IsOpen() && !IsOwnFolder(folder, below.Identity()))
                        total += WalkFolder(below, folder);
                } catch (const FileError& e) {
                    WalkFailure(e.Message());
                }
                break;
            }
            case WalkStep::Take: {
                const QString file = prefix + entry.Name;
                if (IsOwnOutput(file))
                    break;
                total += entry.Status.Size;
                ProcessFile(file, entry.Status, &listing, &entry);
                break;
            }
            case WalkStep::RefusedLink:
                // Another user's link could lead this run to a file that user cannot read.
                Fail(QStringLiteral("Link not followed: %1 was made by another user than the owner of the "
                                    "file it leads to").arg(ReadablePath(prefix + entry.Name)));
                ++Tally.FailedFiles;
                break;
            case WalkStep::Special:
                // Sockets and FIFOs are common in a home folder; passed over, with a line.
                Log(QStringLiteral("Passed over %1: a FIFO, socket or device").arg(ReadablePath(prefix + entry.Name)));
                break;
            case WalkStep::Unreadable:
                WalkFailure(QStringLiteral("Couldn't read %1: %2").arg(ReadablePath(prefix + entry.Name), entry.Reason));
                break;
            case WalkStep::PassOver:
                break;
            }
        }
    } catch (const FileError& e) {
        // A folder that broke off while it was listed: the rest of its files are not backed up.
        WalkFailure(e.Message());
    }
    return total;
}

int TRunJob::CompressionLevel(const QString& name) const
{
    return Compression.Selected(name) ? LevelCompressed : LevelStored;
}

std::shared_ptr<SourceFile> TRunJob::OpenSource(const QString& path, const FileStatus& status,
                                                const FolderListing* folder, const FolderEntry* entry,
                                                const QString& target, QString* failure)
{
    try {
        if (folder != nullptr && entry != nullptr)
            return folder->OpenFile(*entry, path);
        auto file = std::make_shared<SourceFile>(path);
        if (!(file->Identity() == status.Identity)) {
            const QString why = QStringLiteral("it was replaced by another file after it was listed");
            throw FileError(QStringLiteral("Couldn't open %1: %2").arg(ReadablePath(path), why), why);
        }
        return file;
    } catch (const FileError& e) {
        if (failure) {
            *failure = e.Reason();
            return nullptr;
        }
        // Lines of files queued before this one come first; a copy's line is already there.
        if (JobSet.Compress == 0 && CopyLineLater) {
            CopySourceFailed(path, target, e.Reason());
            return nullptr;
        }
        if (JobSet.Compress != 0) {
            ZipWriter.Drain();
            Log(ReadablePath(path));
        }
        if (JobSet.Compress == 0)
            Fail(QStringLiteral("Couldn't copy %1 to %2: %3").arg(ReadablePath(path), ReadablePath(target), e.Reason()));
        else
            Fail(QStringLiteral("Couldn't add %1 to archive %2: %3")
                     .arg(ReadablePath(path), ReadablePath(JobSet.TargetType == 0 ? SingleArchivePath : target),
                          e.Reason()));
        return nullptr;
    }
}

void TRunJob::CopySourceFailed(const QString& path, const QString& target, const QString& reason)
{
    Log(ReadablePath(path));
    Fail(QStringLiteral("Couldn't copy %1 to %2: %3").arg(ReadablePath(path), ReadablePath(target), reason));
}

void TRunJob::NoteChange(const SourceFile& file)
{
    NoteChange(file.Path(), file.ChangedSinceOpen());
}

void TRunJob::NoteChange(const QString& path, bool changed)
{
    // The copy may mix old and new bytes of a file rewritten in place: the user must hear of it.
    if (changed) {
        Fail(QStringLiteral("%1 changed while it was read").arg(ReadablePath(path)));
        Tally.OtherFailures = true;
    }
}

void TRunJob::ProcessFile(const QString& path, const FileStatus& status, const FolderListing* folder,
                          const FolderEntry* entry)
{
    const FileTimeNs fileTime = status.ModTime;
    if (fileTime > LastRunTime)
        JobSet.OutOfDate = 1;
    // A file queued for the zip workers is named when a worker begins to read it.
    const bool zip = Way == DeliveryWay::OwnArchive || Way == DeliveryWay::SingleArchive;
    if (!zip || Mode == JobModeCalcSize)
        Watch.FileStarted(path, status.Size);
    if (Mode == JobModeCalcSize) {
        Log(ReadablePath(path));
        Watch.FileDone(path, true, status.Size);
        return;
    }
    NoteSelected(path);
    Watch.FileReached(path);

    // A zip file that is never queued has its turn here: started and done at once.
    const auto notQueued = [&](bool ok) {
        if (zip)
            Watch.FileStarted(path, status.Size);
        Watch.FileDone(path, ok, status.Size);
    };
    if (JobSet.Type != 0 && !TakeEveryFile && fileTime < LastRunTime) {
        notQueued(true);
        return;
    }
    const QString relative = JobSet.FullTargetPath != 0 ? FullPathPart(path) : RelPathPart(path, BaseCut);
    QString target = TargetRoot + relative;
    if (zip)
        target += ZipExtension;
    const QString stored = StoredOf(relative, zip);
    // An upload on the lanes looks at the stored file there, several at once.
    const bool laned = Way == DeliveryWay::Upload && OnLanes(status.Size);
    // So does a copy of a listed file on the copy workers, which open it only when it is not current.
    const bool copyLooksLater = Way == DeliveryWay::Copy && folder != nullptr && entry != nullptr;
    if (JobSet.Newer != 0 && !laned && !copyLooksLater && StoredIsCurrent(target, stored, fileTime)) {
        notQueued(true);
        return;
    }

    // Zip modes log a file's line when its entry is written, so its failure lines follow it.
    // Verify after backup compares the target with what the copy or the zip writer read of the
    // source; the source is read once.
    bool done = false;
    switch (Way) {
    case DeliveryWay::Copy: {
        if (copyLooksLater) {
            CopyOnWorker(path, status, nullptr, folder->Kept(), *entry, target, stored, JobSet.Newer != 0);
            return;
        }
        // Its line comes with its outcome, after the lines of the copies given before it.
        CopyLineLater = true;
        const std::shared_ptr<SourceFile> file = OpenSource(path, status, folder, entry, target);
        CopyLineLater = false;
        if (file)
            CopyOnWorker(path, status, file, std::nullopt, FolderEntry(), target, stored, false);
        else {
            ++Tally.FailedFiles;
            Watch.FileDone(path, false, status.Size);
        }
        return;
    }
    case DeliveryWay::Upload: {
        if (laned) {
            QString failure;
            std::shared_ptr<SourceFile> file = OpenSource(path, status, folder, entry, target, &failure);
            UploadOnLane(path, status, std::move(file), failure, target, stored);
            return;
        }
        Log(ReadablePath(path));
        const std::shared_ptr<SourceFile> file = OpenSource(path, status, folder, entry, target);
        if (file) {
            Delivery delivery;
            delivery.Source = path;
            delivery.Target = target;
            delivery.Stored = stored;
            done = TransferFile(path, target, stored, false, Verifying() ? &delivery : nullptr, file.get());
            if (done && Verifying())
                Delivered.push_back(std::move(delivery));
            if (done)
                NoteChange(*file);
        }
        break;
    }
    case DeliveryWay::OwnArchive: {
        const std::shared_ptr<SourceFile> file = OpenSource(path, status, folder, entry, target);
        done = file && ZipToOwnArchive(file, CompressionLevel(NamePart(path)), target, stored, status.Size);
        break;
    }
    case DeliveryWay::SingleArchive:
        if (!SingleOpen) {
            done = AddToSingleArchive(nullptr, status.Size);
            Log(ReadablePath(path));  // the archive could not be created, which has been reported once
        } else {
            const std::shared_ptr<SourceFile> file = OpenSource(path, status, folder, entry, target);
            done = file && AddToSingleArchive(file, status.Size);
        }
        break;
    }
    if (!done)
        ++Tally.FailedFiles;
    // A queued file is dealt with once its entry is written: the writer's callback tells the watch,
    // so the progress never runs ahead of the archive.
    if (!zip || !done)
        notQueued(done);
}

// One file of a batch of copies: what the walk gave, and what the worker made of it.
struct TRunJob::CopyItem {
    QString Path;
    QString Target;
    QString Stored;
    qint64 Size = 0;
    FileTimeNs Time = 0;
    std::shared_ptr<SourceFile> File;    // opened by the walk, or null: opened by the worker
    std::optional<ListedFolder> Folder;  // where the worker opens Entry
    FolderEntry Entry;
    Delivery Sent;
    QString Failure;      // the whole "!!!" line, without the marks
    bool Looked = false;  // the worker had its turn before any stop
    bool Current = false; // Newer found the copy as new: nothing was done
    bool Stopped = false;
    bool Changed = false; // the source changed while it was read
};

namespace {
// A batch goes to a worker once it holds this many files or bytes: each hand-over costs a few
// wake-ups, which would outweigh the look at one target or the copy of one small file. It holds
// few folders, since each stays open for it (batches in flight x folders: a few dozen descriptors).
constexpr std::size_t CopyBatchFiles = 64;
constexpr qint64 CopyBatchBytes = 4 * 1024 * 1024;
constexpr int CopyBatchFolders = 8;
}  // namespace

void TRunJob::CopyOnWorker(const QString& path, const FileStatus& status, std::shared_ptr<SourceFile> file,
                           std::optional<ListedFolder> folder, const FolderEntry& entry, const QString& target,
                           const QString& stored, bool newer)
{
    const QString targetFolder = FolderPart(target);
    if (JobSet.TargetType != 0 && !newer && targetFolder != FolderMade) {
        bool made = true;
        try {
            MakeFolders(targetFolder);
            FolderMade = targetFolder;
        } catch (const FileError&) {
            made = false;
        }
        if (!made) {
            Log(ReadablePath(path));
            MakeFolderFor(targetFolder, path, QString());  // tries once more, and says why it failed
            ++Tally.FailedFiles;
            Watch.FileDone(path, false, status.Size);
            return;
        }
    }
    if (CopyBatch && targetFolder != CopyBatchFolder && ++CopyBatchFolderCount >= CopyBatchFolders)
        SubmitCopies();
    CopyBatchFolder = targetFolder;
    if (!CopyBatch)
        CopyBatch = std::make_shared<std::vector<CopyItem>>();
    CopyItem& item = CopyBatch->emplace_back();
    item.Path = path;
    item.Target = target;
    item.Stored = stored;
    item.Size = status.Size;
    item.Time = status.ModTime;
    item.File = std::move(file);
    item.Folder = std::move(folder);
    item.Entry = entry;
    item.Sent.Source = path;
    item.Sent.Target = target;
    CopyBatchSize += std::max<qint64>(status.Size, 0);
    if (CopyBatch->size() >= CopyBatchFiles || CopyBatchSize >= CopyBatchBytes)
        SubmitCopies();
}

void TRunJob::CopyOnWorker(CopyItem& item, bool newer, bool verifying)
{
    if (StopRequested) {
        item.Stopped = true;
        return;
    }
    item.Looked = true;
    if (newer) {
        const FileStatus existing = ReadFileStatus(item.Target);
        if (existing.Kind == FileKind::File && CopyIsCurrent(item.Time, existing.ModTime)) {
            item.Current = true;
            return;
        }
    }
    try {
        // Opened from its folder, held open for it, as the walk listed it.
        if (!item.File)
            item.File = item.Folder->OpenFile(item.Entry, item.Path);
    } catch (const FileError& e) {
        item.Failure = QStringLiteral("Couldn't copy %1 to %2: %3")
                           .arg(ReadablePath(item.Path), ReadablePath(item.Target), e.Reason());
        return;
    }
    item.Folder.reset();
    // A Newer run makes a folder only for a file that is not current, which only the worker knows.
    if (newer && JobSet.TargetType != 0) {
        item.Failure = MakeFolderOnWorker(FolderPart(item.Target), item.Path);
        if (!item.Failure.isEmpty())
            return;
    }
    try {
        Store->Put(*item.File, item.Stored, &Watch, verifying ? ChecksumInto(item.Sent) : CopySink());
        item.Changed = item.File->ChangedSinceOpen();
    } catch (const TransferStopped&) {
        item.Stopped = true;
    } catch (const TargetError& e) {
        // Also a copy whose time could not be set: it is there, but not as it should be.
        item.Failure = e.Message();
    } catch (const std::exception& e) {
        item.Failure = ErrorText(e);
    }
    item.File.reset();
}

void TRunJob::CopyArrived(CopyItem& item, bool newer, bool verifying)
{
    // A current file has no line; nor has one the stop came before in a Newer run.
    if (item.Current) {
        Watch.FileDone(item.Path, true, item.Size);
        return;
    }
    if (newer && !item.Looked)
        return;
    Log(ReadablePath(item.Path));
    if (item.Stopped)
        return;  // not copied whole: the run was stopped, which its Aborted line says
    const bool done = item.Failure.isEmpty();
    if (done) {
        if (verifying)
            Delivered.push_back(std::move(item.Sent));
        NoteChange(item.Path, item.Changed);
    } else {
        Fail(item.Failure);
        ++Tally.FailedFiles;
    }
    Watch.FileDone(item.Path, done, item.Size);
}

void TRunJob::SubmitCopies()
{
    if (!CopyBatch)
        return;
    std::shared_ptr<std::vector<CopyItem>> batch = std::move(CopyBatch);
    CopyBatch.reset();
    CopyBatchSize = 0;
    CopyBatchFolderCount = 0;
    const bool newer = JobSet.Newer != 0;
    const bool verifying = Verifying();
    // Copies are not synced, as rsync does not by default: a crash can cost the newest copies, but
    // never a previous copy, which is replaced by rename only.
    Copies.Submit(
        [this, batch, newer, verifying] {
            for (CopyItem& item : *batch)
                CopyOnWorker(item, newer, verifying);
        },
        [this, batch, newer, verifying] {
            for (CopyItem& item : *batch)
                CopyArrived(item, newer, verifying);
        });
}

QString TRunJob::MakeFolderOnWorker(const QString& folder, const QString& file)
{
    const std::lock_guard held(FolderLock);
    if (folder == WorkerFolderMade)
        return QString();
    try {
        MakeFolders(folder);
    } catch (const FileError& e) {
        return QStringLiteral("Couldn't create folder %1 for %2: %3").arg(ReadablePath(folder), ReadablePath(file), e.Reason());
    }
    WorkerFolderMade = folder;
    return QString();
}

bool TRunJob::AddToSingleArchive(const std::shared_ptr<SourceFile>& file, qint64 size)
{
    if (!SingleOpen || !file)
        return false;
    // The file is read and deflated by the writer's workers; its result comes back in walk order.
    ZipWriter.Queue(file, LevelCompressed, [this, size, file](const ZipEntryResult& r) {
        const auto dealt = qScopeGuard([&] { Watch.FileDone(r.Path, r.Result == 0, size); });
        if (r.Result == ZlibZip::Stopped || (r.Result != 0 && StopRequested)) {
            Tally.SingleSpoiled = r.Result != ZlibZip::Stopped || Tally.SingleSpoiled;
            return;  // not written whole: the run was stopped, which its Aborted line says
        }
        Log(ReadablePath(r.Path));
        if (r.Result == 0) {
            ++SingleCount;
            if (Verifying())
                Delivered.push_back(ZipDelivery(r, SingleFinalPath, TargetName + ZipExtension));
            NoteChange(*file);
        } else {
            Fail(QStringLiteral("Couldn't add %1 to archive %2: %3")
                     .arg(ReadablePath(r.Path), ReadablePath(SingleArchivePath), ZipReason(r)));
            ++Tally.FailedFiles;
            // A file that could not be read has no entry; anything else may have left a short
            // one, and the archive must not pass for a backup.
            if (r.Result != ZlibZip::OpenOrReadFailed)
                Tally.SingleSpoiled = true;
        }
    });
    return true;
}

bool TRunJob::ZipToOwnArchive(const std::shared_ptr<SourceFile>& file, int level, const QString& target,
                              const QString& stored, qint64 size)
{
    const QString& path = file->Path();
    // The archive is built under a name of its own and replaces the previous one only complete.
    QString localArchive;
    if (JobSet.UseTemp == 0) {
        const QString folder = FolderPart(target);
        if (folder != FolderMade) {
            bool made = true;
            try {
                MakeFolders(folder);
                FolderMade = folder;
            } catch (const FileError&) {
                made = false;
            }
            if (!made) {
                // Reported after the lines of the files queued before this one.
                ZipWriter.Drain();
                Log(ReadablePath(path));
                MakeFolderFor(folder, path, QString());
                return false;
            }
        }
        localArchive = Workspace->HiddenName(folder);
    } else {
        localArchive = TempArchivePath(NamePart(target));
        QueuedArchives.insert(localArchive);  // two files of one name in flight get two names
    }
    // The archive is made when the file's turn comes, after the files walked before it.
    ZipWriter.Queue(file, level, [this, localArchive, target, stored, size, file](const ZipEntryResult& r) {
        QueuedArchives.remove(localArchive);
        const int failedBefore = Tally.FailedFiles;
        auto dealt = qScopeGuard([&] {
            Watch.FileDone(r.Path, r.Result == 0 && Tally.FailedFiles == failedBefore, size);
        });
        const bool stopped = r.Result == ZlibZip::Stopped || (r.Result != 0 && StopRequested);
        // An archive built for upload may go on the lanes, which say its lines in turn.
        if (r.Result == 0 && JobSet.UseTemp != 0 && Uploading && OnLanes(size)) {
            dealt.dismiss();
            Delivery delivery = ZipDelivery(r, target, stored);
            if (Verifying())
                CheckArchive(localArchive, QStringLiteral("the archive built for upload"), {&delivery});
            ArchiveOnLane(r.Path, size, file, localArchive, std::move(delivery));
            return;
        }
        if (!stopped)
            Log(ReadablePath(r.Path));
        if (r.Result != 0) {
            if (!stopped) {
                if (!r.ArchiveMade)
                    Fail(QStringLiteral("Couldn't create archive %1: %2").arg(ReadablePath(localArchive), ZipReason(r)));
                else
                    Fail(QStringLiteral("Couldn't add %1 to archive %2: %3")
                             .arg(ReadablePath(r.Path), ReadablePath(localArchive), ZipReason(r)));
                ++Tally.FailedFiles;
            }
            // An archive that lacks its file must not pass for a backup of it.
            try {
                RemoveFile(localArchive);
            } catch (const FileError&) {
            }
            return;
        }
        NoteChange(*file);
        if (JobSet.UseTemp != 0) {
            Delivery delivery = ZipDelivery(r, target, stored);
            // An archive for upload is checked before it goes: only its upload is read back.
            if (Uploading && Verifying())
                CheckArchive(localArchive, QStringLiteral("the archive built for upload"), {&delivery});
            // A stop is said by the run's Aborted line, not counted as a file that failed.
            if (!TransferFile(localArchive, target, stored, true) && !StopRequested)
                ++Tally.FailedFiles;
            else if (Verifying())
                Delivered.push_back(std::move(delivery));
            return;
        }
        PendingArchives.push_back({localArchive, target, stored, r});
        PendingBytes += size;
        if (PendingArchives.size() >= PendingArchiveFiles || PendingBytes >= PendingArchiveBytes)
            PutPendingInPlace();
    }, localArchive);
    return true;
}

bool TRunJob::MakeFolderFor(const QString& folder, const QString& file, const QString& note)
{
    if (folder == FolderMade)
        return true;
    try {
        MakeFolders(folder);
    } catch (const FileError& e) {
        Fail(QStringLiteral("Couldn't create folder %1 for %2: %3").arg(ReadablePath(folder), ReadablePath(file), e.Reason()) + note);
        return false;
    }
    FolderMade = folder;
    return true;
}

bool TRunJob::TransferFile(const QString& source, const QString& destination, const QString& stored,
                           bool removeSource, Delivery* sent, SourceFile* opened)
{
    // A temporary archive that did not arrive stays where it is, and its failure line says where.
    const QString note = removeSource ? QStringLiteral("; the archive stays at ") + ReadablePath(source) : QString();
    bool arrived = false;
    if (Uploading) {
        // A built archive is more work than its files' sizes: the total takes it in.
        if (removeSource)
            Watch.MoreWork(ReadFileStatus(source).Size);
        // A stopped copy ends the run here; a stopped archive stays in the temp folder, as said.
        try {
            arrived = PutInStore(source, stored, opened);
        } catch (const TransferStopped&) {
            if (!removeSource)
                throw;
        }
        if (!arrived && removeSource)
            Fail(QStringLiteral("The archive stays at %1").arg(ReadablePath(source)));
    } else {
        // A temp folder that is the target: the archive is already where it belongs. (A copy's
        // source never lies in the target, which the walk leaves out.)
        if (removeSource && SameFile(source, destination))
            return true;
        if (JobSet.TargetType == 0 || MakeFolderFor(FolderPart(destination), source, note)) {
            try {
                if (removeSource) {
                    MoveArchive(source, destination);
                } else {
                    // Copies are not synced, as rsync does not by default: a crash can cost the
                    // newest copies, but never a previous copy, which is replaced by rename only.
                    Workspace->WillWriteIn(FolderPart(destination));
                    if (opened)
                        CopyFileReplacing(*opened, destination, &Watch, Workspace->TempTag(),
                                          sent ? ChecksumInto(*sent) : CopySink());
                    else
                        CopyFileReplacing(source, destination, &Watch, Workspace->TempTag(),
                                          sent ? ChecksumInto(*sent) : CopySink());
                }
                arrived = true;
            } catch (const FileError& e) {
                // Also a copy whose time could not be set: it is there, but not as it should be.
                Fail(e.Message() + note);
            }
        }
    }
    if (!arrived && removeSource) {
        // Kept for the user under a name no later archive takes, and no leftover to clear.
        KeptArchives.insert(source);
        for (const QString& problem : Workspace->Keep(source))
            Fail(problem);
    }
    if (arrived && removeSource) {
        try {
            RemoveFile(source);
        } catch (const FileError& e) {
            Fail(e.Message());
        }
    }
    return arrived;
}
