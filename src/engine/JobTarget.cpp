// The target of a run that is no folder of this computer (an FTP server): opened once for the run,
// every file and archive put through it under its path below the base, the leftovers of a killed
// run removed. Failures are the store's own "!!!" lines; each one keeps the run from counting as
// complete.
#include "engine/FRJobUnit.h"

#include "engine/Newer.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "targets/ContentDigest.h"

#include <cstdlib>

namespace {

// Files and archives up to this size go over the lanes; a larger one has a connection to itself
// (an object store sends it in parts at once), so the lanes never hold more than a few buffers.
constexpr qint64 LaneFileLimit = 16LL * 1024 * 1024;

// The lanes a store asks for, or FERRILO_UPLOADS (1..32) when set: 1 is no lanes.
int LaneCount(const Target& store)
{
    if (const char* text = std::getenv("FERRILO_UPLOADS")) {
        const int count = std::atoi(text);
        if (count >= 1 && count <= 32)
            return count;
    }
    return store.TransfersAtOnce();
}

}  // namespace

// What one upload came to, filled in by whichever thread ran it.
struct TRunJob::LaneOutcome {
    bool Begun = false;        // false: the run was stopped before its turn came
    bool Current = false;      // Newer found the stored file as new: nothing was sent
    bool Stopped = false;      // a stop cut it short
    bool Unreachable = false;  // the connection broke under it
    bool FolderFailed = false; // its folder could not be made
    QStringList Failure;       // its "!!!" lines, without the marks
    std::optional<ContentDigest> Digest;  // with Verify: of the bytes sent
};

bool TRunJob::OpenStore()
{
    // Only the window asks; an unattended run refuses a peer nobody has pinned.
    Store->Question = CertificateQuestion;
    Store->SecretQuestion = SecretQuestion;
    try {
        Store->Open();
    } catch (const TargetError& error) {
        Fail(error.Message());
        Tally.OtherFailures = true;
        return false;
    }
    for (const QString& line : Store->Told())
        Log(line);
    // A peer trusted on being asked is pinned from now on.
    Store->PinTo(JobSet);
    // The base is made below the folder the login starts in.
    try {
        Store->MakeFolders(QString());
    } catch (const TargetError& error) {
        Fail(error.Message());
        Tally.OtherFailures = true;
    }
    // Uploads are checksummed as they go in the algorithm the store will be asked for.
    if (Verifying())
        UploadAlgorithm = Store->HashAlgorithm();
    return true;
}

void TRunJob::CloseStore()
{
    CloseLanes();
    Store->Close();
}

void TRunJob::OpenLanes()
{
    const int count = LaneCount(*Store);
    if (count <= 1)
        return;
    Lanes = std::make_unique<StoreLanes>();
    Lanes->Open(JobSet, Workspace.get(), count);
    // Without one (a password asked of the user opens no second login) files go one at a time.
    if (Lanes->Count() == 0) {
        Lanes.reset();
        return;
    }
    // Two pieces per lane: one sending, one ready; memory stays a few buffers per lane.
    LaneWork = std::make_unique<OrderedPool>(Lanes->Count(), 2 * Lanes->Count());
}

void TRunJob::CloseLanes()
{
    if (LaneWork)
        LaneWork->Drain();
    LaneWork.reset();
    if (Lanes)
        Lanes->Close();
    Lanes.reset();
}

bool TRunJob::OnLanes(qint64 size) const
{
    return LaneWork != nullptr && size <= LaneFileLimit;
}

void TRunJob::ClearRemoteLeftovers()
{
    const auto dead = Workspace->DeadUploads();
    if (dead.isEmpty())
        return;
    int removed = 0;
    bool complete = true;
    for (const RunWorkspace::DeadUpload& upload : dead) {
        try {
            removed += Store->RemoveLeftovers(upload.Folder, upload.Tag);
        } catch (const TargetError& error) {
            // A folder that is gone holds nothing; one that cannot be cleared is tried again next time.
            complete = complete && error.Fault != TargetFault::Unreachable;
        }
    }
    if (complete)
        Workspace->UploadsCleared();
    if (removed == 1)
        Log(QStringLiteral("Removed 1 temporary file left on %1 by an earlier run that did not end").arg(Store->Shown()));
    else if (removed > 1)
        Log(QStringLiteral("Removed %1 temporary files left on %2 by an earlier run that did not end")
                .arg(removed).arg(Store->Shown()));
}

QString TRunJob::StoredOf(const QString& relative, bool zip) const
{
    QString below = relative;
    below.replace(PathSeparator, u'/');
    return TargetName + u'/' + below + (zip ? QStringLiteral(".zip") : QString());
}

void TRunJob::PutVia(Target& store, LaneOutcome& outcome, const QString& stored, bool newer, FileTimeNs fileTime,
                    const std::function<void(Target&, const TargetBytes&)>& put)
{
    outcome.Begun = true;
    if (newer && StoredIsCurrentIn(store, stored, fileTime)) {
        outcome.Current = true;
        return;
    }
    const qsizetype slash = stored.lastIndexOf(u'/');
    try {
        if (slash > 0)
            store.MakeFolders(stored.left(slash));
    } catch (const TargetError& error) {
        outcome.FolderFailed = true;
        outcome.Failure = QStringList{error.Message()} + error.More;
        return;
    }
    // Verify after backup compares the store's file with the bytes sent, checksummed on the way.
    TargetBytes sent;
    if (Verifying()) {
        outcome.Digest.emplace(UploadAlgorithm);
        sent = [&outcome](const char* bytes, qint64 count) { outcome.Digest->Add(bytes, count); };
    }
    // Every upload moves the run's progress, and a stop ends it as it ends a copy.
    try {
        put(store, sent);
    } catch (const TransferStopped&) {
        outcome.Stopped = true;
    } catch (const TargetError& error) {
        // A connection that broke mid-upload could not take the temporary file away with it.
        outcome.Unreachable = error.Fault == TargetFault::Unreachable;
        outcome.Failure = QStringList{error.Message()} + error.More;
    }
}

bool TRunJob::UploadArrived(LaneOutcome& outcome, const QString& stored)
{
    if (outcome.Unreachable)
        Workspace->UploadsMayRemain();
    for (const QString& line : std::as_const(outcome.Failure))
        Fail(line);
    if (outcome.FolderFailed)
        Tally.OtherFailures = true;
    if (!outcome.Begun || outcome.Stopped || !outcome.Failure.isEmpty())
        return false;
    if (outcome.Digest)
        Uploads[stored] = Upload{outcome.Digest->Bytes(), outcome.Digest->Algorithm(), outcome.Digest->Hex()};
    return true;
}

bool TRunJob::PutInStore(const QString& source, const QString& stored, SourceFile* opened)
{
    LaneOutcome outcome;
    PutVia(*Store, outcome, stored, false, 0, [&](Target& store, const TargetBytes& sent) {
        if (opened)
            store.Put(*opened, stored, &Watch, sent);
        else
            store.PutFile(source, stored, false, &Watch, sent);
    });
    if (outcome.Stopped)
        throw TransferStopped();
    return UploadArrived(outcome, stored);
}

void TRunJob::UploadOnLane(const QString& path, const FileStatus& status, std::shared_ptr<SourceFile> file,
                           const QString& failure, const QString& target, const QString& stored)
{
    auto outcome = std::make_shared<LaneOutcome>();
    const bool newer = JobSet.Newer != 0;
    LaneWork->Submit(
        [this, file, stored, outcome, newer, fileTime = status.ModTime] {
            if (StopRequested)
                return;
            // A file that could not be opened is said only when it is not current.
            if (!file && !newer) {
                outcome->Begun = true;
                return;
            }
            const StoreLanes::Lease lane = Lanes->Take();
            if (!file) {
                outcome->Begun = true;
                outcome->Current = StoredIsCurrentIn(*lane, stored, fileTime);
                return;
            }
            PutVia(*lane, *outcome, stored, newer, fileTime, [&](Target& store, const TargetBytes& sent) {
                store.Put(*file, stored, &Watch, sent);
            });
        },
        [this, path, size = status.Size, file, failure, target, stored, outcome] {
            // The walk ended at the stop before this file's turn; a current file has no line.
            if (!outcome->Begun)
                return;
            if (outcome->Current) {
                Watch.FileDone(path, true, size);
                return;
            }
            if (!file) {
                CopySourceFailed(path, target, failure);
                ++Tally.FailedFiles;
                Watch.FileDone(path, false, size);
                return;
            }
            Log(ReadablePath(path));
            if (outcome->Stopped)
                return;  // not sent whole: the run was stopped, which its Aborted line says
            const bool done = UploadArrived(*outcome, stored);
            if (done) {
                if (Verifying()) {
                    Delivery delivery;
                    delivery.Source = path;
                    delivery.Target = target;
                    delivery.Stored = stored;
                    Delivered.push_back(std::move(delivery));
                }
                NoteChange(*file);
            } else {
                ++Tally.FailedFiles;
            }
            Watch.FileDone(path, done, size);
        });
}

void TRunJob::ArchiveOnLane(const QString& path, qint64 size, std::shared_ptr<SourceFile> file,
                            const QString& archive, Delivery delivery)
{
    auto outcome = std::make_shared<LaneOutcome>();
    const QString stored = delivery.Stored;
    LaneWork->Submit(
        [this, archive, stored, outcome] {
            // After a stop the archive stays in the temp folder, as one cut short does.
            if (StopRequested)
                return;
            const StoreLanes::Lease lane = Lanes->Take();
            PutVia(*lane, *outcome, stored, false, 0, [&](Target& store, const TargetBytes& sent) {
                store.PutFile(archive, stored, false, &Watch, sent);
            });
        },
        [this, path, size, file, archive, delivery = std::move(delivery), outcome]() mutable {
            Log(ReadablePath(path));
            NoteChange(*file);
            const int failedBefore = Tally.FailedFiles;
            const bool arrived = UploadArrived(*outcome, delivery.Stored);
            if (arrived) {
                try {
                    RemoveFile(archive);
                } catch (const FileError& e) {
                    Fail(e.Message());
                }
                if (Verifying())
                    Delivered.push_back(std::move(delivery));
            } else {
                Fail(QStringLiteral("The archive stays at %1").arg(ReadablePath(archive)));
                // Kept for the user under a name no later archive takes, and no leftover to clear.
                KeptArchives.insert(archive);
                for (const QString& problem : Workspace->Keep(archive))
                    Fail(problem);
                // A stop is said by the run's Aborted line, not counted as a file that failed.
                if (!StopRequested)
                    ++Tally.FailedFiles;
            }
            Watch.FileDone(path, arrived && Tally.FailedFiles == failedBefore, size);
        });
}

bool TRunJob::StoredIsCurrent(const QString& target, const QString& stored, FileTimeNs fileTime)
{
    if (!Uploading) {
        const FileStatus existing = ReadFileStatus(target);
        return existing.Kind == FileKind::File && CopyIsCurrent(fileTime, existing.ModTime);
    }
    return StoredIsCurrentIn(*Store, stored, fileTime);
}

bool TRunJob::StoredIsCurrentIn(Target& store, const QString& stored, FileTimeNs fileTime)
{
    // A time the store set on arrival says nothing of the file's own.
    if (store.Precision() == TimePrecision::UploadTime)
        return false;
    try {
        const std::optional<TargetEntry> existing = store.Stat(stored);
        return existing && !existing->Folder && existing->Modified && CopyIsCurrent(fileTime, *existing->Modified);
    } catch (const TargetError&) {
        // Not known to be current: backed up again.
        return false;
    }
}

QString TRunJob::FetchPreviousArchive()
{
    // The Single archive lies in the base folder; a look at it tells a missing archive from a failure.
    const QString stored = TargetName + QStringLiteral(".zip");
    try {
        const std::optional<TargetEntry> there = Store->Stat(stored);
        if (!there || there->Folder)
            return QString();
        const QString local = Workspace->HiddenName(TargetDir);
        // Stop reaches inside the download; its bytes are no progress of the backup.
        RunWatch watch(StopRequested, nullptr);
        PreviousDownload = local;
        Store->Fetch(stored, local, &watch);
        return local;
    } catch (const TargetError&) {
        throw PreviousArchiveError(QStringLiteral("Couldn't download the previous archive %1 from %2")
                                       .arg(ReadablePath(stored), Store->Shown()));
    }
}
