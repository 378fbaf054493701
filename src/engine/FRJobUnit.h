// TRunJob: one run of one backup set in a job mode (1 backup, 0 calculate size). It walks the items,
// selects files by the masks, copies, archives or uploads them and reports through its log sink.
#pragma once

#include "platform/LogSink.h"
#include "platform/ProgressReporter.h"
#include "engine/RunWatch.h"
#include "engine/OrderedPool.h"
#include "engine/RunState.h"
#include "engine/RunTally.h"
#include "engine/RunWorkspace.h"
#include "engine/StoreLanes.h"
#include "history/FileList.h"
#include "platform/FileMask.h"
#include "sets/ArchivePassword.h"
#include "sets/FileSelection.h"
#include "platform/FileServices.h"
#include "sets/FRSetDataUnit.h"
#include "targets/Target.h"
#include "zip/FRCompUnit.h"
#include "zip/PreviousArchive.h"
#include "zip/ZipAes.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

inline constexpr int JobModeCalcSize = 0;
inline constexpr int JobModeBackup = 1;

// How a run ended; the command takes the results over only from Completed runs.
enum class RunOutcome {
    Completed,              // every selected file done
    CompletedWithFailures,  // the run went through, but some files could not be backed up ("!!!" lines)
    Stopped,                // Stop() was asked for during the run
    Failed,                 // the run could not go on (an invalid mask)
};

// The run's own state lives in its private base RunState (engine/RunState.h), made fresh when a
// run starts; what stays from run to run (the set, the store, the zip writer, the stop) is here.
class TRunJob : private RunState {
public:
    // Takes a deep copy of set; reads settings.TempPath when a run starts; writes lines to log.
    // setFile is the set's file: a run locks the set beside it, so that a set runs at most once at
    // a time across processes (empty: no lock, for runs of sets that have no file).
    TRunJob(const SetData& set, const AppData& settings, LogSink& log, const QString& setFile = QString());
    ~TRunJob();
    TRunJob(const TRunJob&) = delete;
    TRunJob& operator=(const TRunJob&) = delete;

    // Runs the whole job before it returns. Never throws.
    RunOutcome Run(int mode);
    // Copies each item's Size, then LastRun and Status, into set (a copy of the same set).
    void CopyResultsTo(SetData& set) const;
    // Asks the run under way to end: it walks nothing more, ends the transfer under way within one
    // buffer and goes to its closing steps. Safe to call from any thread.
    void Stop();
    // Where the run reports its progress (may be null); set before Run.
    void SetProgress(ProgressReporter* reporter) { Watch.SetProgress(reporter); }
    // What every transfer of this run reports to after each buffer: progress and the stop request.
    TransferWatch* Transfers() { return &Watch; }
    // Files of the last run that could not be backed up.
    int FailedFileCount() const { return Tally.FailedFiles; }
    // Writes "<set name>: <text>" to the log sink.
    void Log(const QString& text);

    const SetData& Set() const { return JobSet; }

    // Asked (by the window; unattended runs leave it empty and never ask) when the target's peer
    // (an FTP server's certificate) is neither trusted by the system nor pinned in the set; true
    // trusts it, and the job's set then pins it.
    std::function<bool(const PeerProof&)> CertificateQuestion;
    // Asked (by the window only) for a password or key passphrase the target's login needs; what
    // it gives is used for this login and never kept.
    std::function<std::optional<QString>(const QString& prompt)> SecretQuestion;
    // Asked (by the window only) for the password of the set's encrypted archives when the set names
    // no password source and the keyring has none.
    ArchivePasswordQuestion PasswordQuestion;
    // Where the set's backups go, opened by Run, so tests can shorten its time-out.
    Target& Destination() { return *Store; }

private:
    // The walk (one listing per folder, one status per entry).
    qint64 WalkPath(const QString& path);
    // Walks the open listing of the folder at path and every folder below it, each opened from its
    // parent's listing, so the depth of a tree has no limit.
    qint64 WalkFolder(FolderListing& listing, const QString& path);
    int GetAttributes(const QString& path);
    bool Selected(const QString& name) const;
    // True for what this run writes (its target folder, its Single archive): a target inside an
    // item is never walked, or each run would back up its own output, nested ever deeper.
    bool IsOwnOutput(const QString& path) const;
    // True when a folder met below an item is the set's target or the temp folder (under any path).
    bool IsOwnFolder(const QString& path, const FileIdentity& identity) const;
    // Notes what the walk could not read: a "!!!" line, a failure, and an incomplete walk.
    void WalkFailure(const QString& text);

    // The per-file step: status is what the listing read of the file (its size and time); folder
    // is the listing that named it as entry (null for a file named as an item).
    void ProcessFile(const QString& path, const FileStatus& status, const FolderListing* folder = nullptr,
                     const FolderEntry* entry = nullptr);
    // Opens a file to back up as the walk saw it: relative to its folder, never through a link the
    // walk did not accept, and only while it is still the file that was listed. Null, with the
    // file's lines logged, when it cannot be had; target is where its copy or archive goes.
    // With failure given, why it cannot be had goes there instead, and nothing is logged.
    std::shared_ptr<SourceFile> OpenSource(const QString& path, const FileStatus& status,
                                           const FolderListing* folder, const FolderEntry* entry,
                                           const QString& target, QString* failure = nullptr);
    // The lines of a source file that could not be opened for its copy or upload to target.
    void CopySourceFailed(const QString& path, const QString& target, const QString& reason);
    // Says so when file changed while it was read: its backup holds it as it was opened.
    void NoteChange(const SourceFile& file);
    void NoteChange(const QString& path, bool changed);
    int CompressionLevel(const QString& name) const;
    bool ZipToOwnArchive(const std::shared_ptr<SourceFile>& file, int level, const QString& target,
                         const QString& stored, qint64 size);
    // Where an archive of its own is built in the temp folder: its bare name, made unique when an
    // archive of that name is kept there.
    QString TempArchivePath(const QString& bareName) const;
    bool AddToSingleArchive(const std::shared_ptr<SourceFile>& file, qint64 size);
    // Copies (or uploads) source to destination; removeSource deletes source once it has arrived.
    // False, with its "!!!" line logged, when the file did not arrive. A local copy notes the CRC-32
    // and size of the bytes it wrote in sent (when given).
    // opened, when given, is source already open: it is read rather than source's path.
    // stored is destination below the target's base, where an upload puts it. A stop inside the
    // upload of a copy raises TransferStopped.
    bool TransferFile(const QString& source, const QString& destination, const QString& stored,
                      bool removeSource, Delivery* sent = nullptr, SourceFile* opened = nullptr);
    // The Newer test: true when the target's file at target (stored below the base) is as new as
    // a source modified at fileTime. A store that keeps upload times only is never current.
    bool StoredIsCurrent(const QString& target, const QString& stored, FileTimeNs fileTime);
    // A local copy made by one of the copy workers: with newer, the look at the target first (a
    // current file is neither opened nor named); file is the source opened already, or null to
    // open entry of folder there. Its line, its failure and its count come in walk order, when
    // the copies given before it are dealt with.
    void CopyOnWorker(const QString& path, const FileStatus& status, std::shared_ptr<SourceFile> file,
                      std::optional<ListedFolder> folder, const FolderEntry& entry, const QString& target,
                      const QString& stored, bool newer);
    // The copies given since the last batch went go to a worker, as one batch.
    void SubmitCopies();
    struct CopyItem;
    // A worker's part of one copy, and the run's part of it in walk order.
    void CopyOnWorker(CopyItem& item, bool newer, bool verifying);
    void CopyArrived(CopyItem& item, bool newer, bool verifying);
    // Makes folder for a copy on a worker, once for the files that go into it; the failure's text,
    // or empty.
    QString MakeFolderOnWorker(const QString& folder, const QString& file);
    // Brings a finished archive from the temp folder to destination: renamed when both lie on one
    // file system, else copied beside destination first; synced before it takes its final name.
    // Raises FileError.
    void MoveArchive(const QString& source, const QString& destination);
    // Renames a complete file onto its final name once its data is on the disk. Raises FileError.
    void PutInPlace(const QString& complete, const QString& destination);
    // Puts the complete archives of PendingArchives in place: one sync of their file systems, then
    // their renames; each that fails gets its "!!!" line and counts as a failed file.
    void PutPendingInPlace();
    // Creates folder (and its parents) for file; note ends the failure line.
    bool MakeFolderFor(const QString& folder, const QString& file, const QString& note);

    // The run's opening and closing steps.
    void PrepareRun();
    // Removes what a killed run of the set left behind and says so.
    void ClearLeftovers();
    void OpenSingleArchive();
    void CloseSingleArchive();
    // An incremental run that replaces the previous Single archive keeps what it does not back up
    // again: the previous archive is opened (downloaded from an ftp target) before the walk, and
    // its other entries are carried into the new one at the end. Without a previous archive that
    // can be read, the run takes every file. (PreviousArchiveCarry.cpp)
    void OpenPreviousArchive();
    // Carries the previous archive's entries over; false, with its line, when that failed.
    bool CarryPreviousEntries();
    // Where the previous archive of an ftp target was downloaded to, or empty.
    QString FetchPreviousArchive();
    // Why the Single archive must not replace the previous one; empty when it may.
    QString SingleArchiveUnfit() const;
    // The line of a stopped run: what it leaves in the target.
    QString AbortedText() const;
    // Raised when the target cannot be had at the start, after its one line.
    struct TargetUnreachable : std::exception {};
    // Writes to the disk the folders that received archives by rename.
    void SyncFolders();
    void Fail(const QString& text);
    // Runs a closing step; an error it raises is logged and the run goes on.
    template <typename Step>
    void Guarded(Step step);

    // Verify after backup (RunVerify.cpp): what this run delivered (Delivered, Uploads), as it read
    // it, and the check that reads it back once the run's closing steps are done.
    bool Verifying() const;
    // A file the zip writer put into the archive that goes to target, as it read the file.
    static Delivery ZipDelivery(const ZipEntryResult& result, const QString& target, const QString& stored);
    // The CRC-32 and size of every buffer a local copy writes, noted in delivery.
    static CopySink ChecksumInto(Delivery& delivery);
    // Compares the entries of archive with expected (each file's CRC-32 and size as read when the
    // archive was written), setting the Fault of each that does not match; shown names the archive
    // in those texts. Entries that are no file of expected go to LaterFaults.
    void CheckArchive(const QString& archive, const QString& shown, const std::vector<Delivery*>& expected);
    // Checks an archive built in the temp folder for upload before it goes: the deliveries with
    // target as their Target.
    void CheckBuiltArchive(const QString& archive, const QString& target);
    // Reads an upload back: its size, then the store's checksum, or the file downloaded into the
    // run's temp folder; empty when it is what was sent, else why not.
    QString CheckUpload(const QString& stored, const Upload& upload);
    // Reads every local copy back on a few workers, setting the Fault of each that differs.
    void CheckCopies();
    // Reads back every delivery: "Verifying", a "!!!Verify failed: <path>: <reason>" line per
    // mismatch, "Verified <n> files".
    void VerifyDelivered();

    // The run's history (RunHistory.cpp): each selected file is noted for the file list the backup
    // carries (its last entry, or a file at the top of its folder); after a completed run the
    // set's retention rules remove the backups they no longer keep.
    void NoteSelected(const QString& path);
    void WriteFileList();
    void ApplyRetention();

    // A target that is no folder of this computer (JobTarget.cpp).
    // Opens the store; false, with its line, when it cannot be had.
    bool OpenStore();
    void CloseStore();
    // Removes the hidden uploads that runs of the set which did not end left in the store.
    void ClearRemoteLeftovers();
    // The upload branch of TransferFile: puts source (opened, when given) under stored.
    bool PutInStore(const QString& source, const QString& stored, SourceFile* opened);
    // The store's path of a local-style path below the target (its target name and what follows).
    QString StoredOf(const QString& relative, bool zip) const;
    // The Newer test against store (the run's own, or one of its lanes).
    static bool StoredIsCurrentIn(Target& store, const QString& stored, FileTimeNs fileTime);

    // Uploads in flight (JobTarget.cpp): small files and archives go to the store over connections
    // of their own, several at once, and their lines, failures and counts come in walk order, as
    // the copy workers' do. Larger files go one at a time on the run's own connection.
    struct LaneOutcome;
    // Opens the lanes when the store gains from them.
    void OpenLanes();
    void CloseLanes();
    // True when a file or archive of size bytes goes over the lanes.
    bool OnLanes(qint64 size) const;
    // The work of one upload, on whatever thread: the Newer look at stored when newer, then put
    // (which makes the folders and sends, each buffer handed to sent).
    void PutVia(Target& store, LaneOutcome& outcome, const QString& stored, bool newer, FileTimeNs fileTime,
                const std::function<void(Target&, const TargetBytes&)>& put);
    // The run's side of it, on the run's thread: the failure lines and the record of the upload;
    // true when it arrived.
    bool UploadArrived(LaneOutcome& outcome, const QString& stored);
    // A file of the Upload way on the lanes: file null when it could not be opened (failure says
    // why, said only if it is not current).
    void UploadOnLane(const QString& path, const FileStatus& status, std::shared_ptr<SourceFile> file,
                      const QString& failure, const QString& target, const QString& stored);
    // An archive of its own, built for upload, on the lanes.
    void ArchiveOnLane(const QString& path, qint64 size, std::shared_ptr<SourceFile> file,
                       const QString& archive, Delivery delivery);

    SetData JobSet;
    std::unique_ptr<Target> Store;  // where the set's backups go
    const AppData Settings;  // a copy: the job outlives whatever the caller passed
    QString SetFile;
    LogSink& LogTo;
    int Mode = JobModeCalcSize;
    ZlibZip ZipWriter;
    // The only state shared with other threads: the window sets it, the run's loops read it.
    std::atomic<bool> StopRequested{false};
    RunWatch Watch{StopRequested, nullptr};
    std::unique_ptr<RunWorkspace> Workspace;  // the run's lock, temp folder and hidden names
    // Looks the archive password up and hands its keys to the zip writer. Raises Error (its line).
    void PrepareEncryption();
    // True when the previous archive's entries are encrypted as this run's are (or neither are).
    bool PreviousMatchesEncryption();
    std::mutex FolderLock;  // WorkerFolderMade
    std::shared_ptr<std::vector<CopyItem>> CopyBatch;  // copies not yet given to the workers
    qint64 CopyBatchSize = 0;
    QString CopyBatchFolder;       // the target folder of its last file
    int CopyBatchFolderCount = 0;  // the folders it holds open, less one
    // Copies of many small files are made a few at a time, in batches of a few dozen; last, so it
    // ends before what they use.
    OrderedPool Copies{OrderedPool::DefaultWorkers(), 8};
    std::unique_ptr<StoreLanes> Lanes;     // open for the run when the store gains from them
    std::unique_ptr<OrderedPool> LaneWork;  // one worker per lane; ends before the lanes
};
