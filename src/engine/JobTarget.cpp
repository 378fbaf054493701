// The target of a run that is no folder of this computer (an FTP server): opened once for the run,
// every file and archive put through it under its path below the base, the leftovers of a killed
// run removed. Failures are the store's own "!!!" lines; each one keeps the run from counting as
// complete.
#include "engine/FRJobUnit.h"

#include "engine/Newer.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "targets/ContentDigest.h"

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
    Store->Close();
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

bool TRunJob::PutInStore(const QString& source, const QString& stored, SourceFile* opened)
{
    const qsizetype slash = stored.lastIndexOf(u'/');
    try {
        if (slash > 0)
            Store->MakeFolders(stored.left(slash));
    } catch (const TargetError& error) {
        Fail(error.Message());
        for (const QString& line : error.More)
            Fail(line);
        Tally.OtherFailures = true;
        return false;
    }
    // Verify after backup compares the store's file with the bytes sent, checksummed on the way.
    std::optional<ContentDigest> digest;
    TargetBytes sent;
    if (Verifying()) {
        digest.emplace(UploadAlgorithm);
        sent = [&digest](const char* bytes, qint64 count) { digest->Add(bytes, count); };
    }
    // Every upload moves the run's progress, and a stop ends it as it ends a copy.
    try {
        if (opened)
            Store->Put(*opened, stored, &Watch, sent);
        else
            Store->PutFile(source, stored, false, &Watch, sent);
    } catch (const TargetError& error) {
        // A connection that broke mid-upload could not take the temporary file away with it.
        if (error.Fault == TargetFault::Unreachable)
            Workspace->UploadsMayRemain();
        Fail(error.Message());
        for (const QString& line : error.More)
            Fail(line);
        return false;
    }
    if (digest)
        Uploads[stored] = Upload{digest->Bytes(), digest->Algorithm(), digest->Hex()};
    return true;
}

bool TRunJob::StoredIsCurrent(const QString& target, const QString& stored, FileTimeNs fileTime)
{
    // A time the store set on arrival says nothing of the file's own.
    if (Store->Precision() == TimePrecision::UploadTime)
        return false;
    if (!Uploading) {
        const FileStatus existing = ReadFileStatus(target);
        return existing.Kind == FileKind::File && CopyIsCurrent(fileTime, existing.ModTime);
    }
    try {
        const std::optional<TargetEntry> existing = Store->Stat(stored);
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
