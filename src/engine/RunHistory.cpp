// What a run adds to the set's history: the file list its backup carries, and, after a completed
// run, the removal of the backups the set's retention rules no longer keep.
#include "engine/FRJobUnit.h"

#include "engine/TargetPath.h"
#include "history/Retention.h"
#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "targets/Target.h"

#include <cstdio>

namespace {

void WriteWhole(const QString& path, const QByteArray& data)
{
    std::FILE* out = CreateOwnerOnlyFile(path);
    if (!out)
        throw FileError(QStringLiteral("Couldn't create %1").arg(ReadablePath(path)), QString());
    const bool written = std::fwrite(data.constData(), 1, std::size_t(data.size()), out) == std::size_t(data.size());
    if (std::fclose(out) != 0 || !written)
        throw FileError(QStringLiteral("Couldn't write %1").arg(ReadablePath(path)), QString());
}

}  // namespace

void TRunJob::NoteSelected(const QString& path)
{
    // Only a timestamped backup carries the list (WriteFileList): others keep no names.
    if (JobSet.Timestamp == 0)
        return;
    // The names the backup holds the file under, as a restore reads them back.
    if (JobSet.TargetType == 0) {
        SelectedFiles.Add(ZlibZip::EntryName(path));
        return;
    }
    QString relative = JobSet.FullTargetPath != 0 ? FullPathPart(path) : RelPathPart(path, BaseCut);
    relative.replace(PathSeparator, u'/');
    SelectedFiles.Add(relative);
}

void TRunJob::WriteFileList()
{
    // Only timestamped backups make a history to restore points of. A cut or failed run's backup
    // has no list: it gives back everything it holds, and the run's lines stay its own failures.
    if (Mode != JobModeBackup || JobSet.Timestamp == 0 || Tally.Broken || StopRequested
        || Tally.FailedFiles > 0 || Tally.OtherFailures)
        return;
    const bool full = JobSet.Type == 0 || TakeEveryFile || RunLastRun <= NewSetLastRun;
    const QByteArray text = SelectedFiles.Text(full ? BackupKind::Full : BackupKind::Incremental, NowAsDateTime(),
                                               RunLastRun);
    if (JobSet.TargetType == 0) {
        if (!SingleOpen || !SingleArchiveUnfit().isEmpty())
            return;
        const int result = ZipWriter.AddEntry(FileListName(), text);
        if (result != 0) {
            Fail(QStringLiteral("Couldn't add the file list to archive %1: zip error %2")
                     .arg(ReadablePath(SingleArchivePath)).arg(result));
            Tally.SingleSpoiled = true;
            Tally.OtherFailures = true;
        }
        return;
    }
    const QString final = TargetRoot + FileListName();
    if (Uploading) {
        const QString local = Workspace->TempFolder() + PathSeparator + FileListName();
        WriteWhole(local, text);
        if (!TransferFile(local, final, StoredOf(FileListName(), false), true))
            Tally.OtherFailures = true;
        return;
    }
    // A run that found nothing changed still says, by its list, which files were there.
    MakeFolders(OwnOutput);
    const QString hidden = Workspace->HiddenName(OwnOutput);
    WriteWhole(hidden, text);
    PutInPlace(hidden, final);
    FoldersToSync.insert(OwnOutput);
}

void TRunJob::ApplyRetention()
{
    if (Mode != JobModeBackup || JobSet.Timestamp == 0 || RetentionRules::Of(JobSet).KeepsEverything())
        return;
    // Only after a completed run: after any other the newest backup there may not be a good one.
    if (Tally.Outcome(StopRequested) != RunOutcome::Completed)
        return;
    try {
        // The run's own store: still open when it uploads, a folder here otherwise.
        if (!Uploading) {
            Store->Record = Workspace.get();
            Store->Open();
        }
        PruneBackups(*Store, JobSet, LogTo);
    } catch (const TargetError& error) {
        Fail(QStringLiteral("Couldn't apply the retention rules: %1").arg(error.Message()));
    }
}
