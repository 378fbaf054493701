// RestoreJob: brings chosen files of a backup back, to their original places or into a folder,
// never over an existing file unless the overwrite choice allows it. Runs on any thread; Stop may
// be called from another.
#pragma once

#include "platform/LogSink.h"
#include "platform/ProgressReporter.h"
#include "restore/ArchiveKeys.h"
#include "restore/BackupContents.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class DestinationFolder;
class StoreBackupSource;
class RestoredFile;
class RunRecord;
class ZipReader;

// What happens to a file already at a destination.
enum class OverwriteChoice {
    Never,    // it stays; the restored file is skipped
    IfOlder,  // it is replaced when it is older than the file in the backup
    Always,   // it is replaced
};

struct RestoreRequest {
    std::vector<BackupFile> Files;
    bool ToOriginal = false;  // else into Folder
    QString Folder;
    OverwriteChoice Overwrite = OverwriteChoice::Never;
    SetData From;  // the set whose backup it is: its target is where the files are read from
    // When set, the files are those of this backup of From, read when the restore starts.
    std::optional<BackupInfo> Whole;
};

struct RestoreSummary {
    int Restored = 0;
    int Skipped = 0;
    int Failed = 0;
    bool Stopped = false;
};

// Where file goes under request: its original path, or Folder + its tree path. Empty when it
// goes to its original place and that is not known, or when its name holds a "." or ".." part.
QString RestoreDestination(const BackupFile& file, const RestoreRequest& request);

// Why file is not restored whatever the destination (a name leading out of its folder, a name
// the system cannot hold, a device entry); empty when it can be. toOriginal: its original place
// must be known too.
QString RestoreRefusal(const BackupFile& file, bool toOriginal);

// Why a link entry at treePath with the text target is not made: a link that leads out of the
// restored tree (absolute, or above its top with ".."); empty when it stays inside.
QString LinkRefusal(const QString& treePath, const QByteArray& target);

// The destinations of request at which something is there already.
QStringList ExistingDestinations(const RestoreRequest& request);

class RestoreJob {
public:
    // log receives "<setName>: <text>" lines; progress (may be null) the figures; record (may be
    // null) learns where hidden files and downloads are left while the restore runs.
    RestoreJob(const QString& setName, RestoreRequest request, LogSink& log,
               ProgressReporter* progress = nullptr, RunRecord* record = nullptr);
    ~RestoreJob();
    RestoreJob(const RestoreJob&) = delete;
    RestoreJob& operator=(const RestoreJob&) = delete;

    // Restores every file of the request, logging a "!!!" line per failure and a summary at the
    // end. Never throws.
    RestoreSummary Run();
    // Asks the run to end after the buffer under way; the file being written is not put in place.
    void Stop() { StopRequested = true; }
    // Asked (by the window only; before Run) for the archive password when the set names no source of
    // it and the keyring has none.
    void SetPasswordQuestion(ArchivePasswordQuestion ask);

private:
    void Log(const QString& text);
    // Restores one file with its lines, counted in summary.
    void RestoreAlone(const BackupFile& file, RestoreSummary& summary);
    // Restores one file; false when it was skipped.
    // False, with its "!!!Wrong password" line, when the password does not open the backup.
    bool PasswordOpensBackup();
    bool RestoreOne(const BackupFile& file, const QString& destination);
    // What to do at destination, which holds what existing says: "" to write the file (replace
    // set when it goes over what is there), or the line saying why it is skipped.
    QString Decide(const BackupFile& file, const QString& destination, bool& replace);
    // Restores Request.Files[first, last), entries of one archive, in one read of it: entries
    // inflated and written on every core, put in place in batches after one sync of the disk.
    void RestoreArchive(std::size_t first, std::size_t last, RestoreSummary& summary);
    // Syncs the disk once for the archive files written so far, then puts them in place and writes
    // their lines (and the lines waiting between them) in order.
    void SettleWaiting(RestoreSummary& summary);

public:
    struct SettleStep;

private:
    // Puts a restored file in place with its time and bits; false when something was there.
    bool Put(RestoredFile& out, const BackupFile& file, const QString& destination, std::optional<unsigned> mode,
             bool replace);
    // Makes the link of a link entry when it stays inside the restored tree; false when something
    // was there. Raises Error saying why a link is refused.
    bool PutLink(ZipReader& reader, std::size_t index, const BackupFile& file, const QString& destination,
                 bool replace);
    // The open folder that file goes into, made where missing; the last one is kept open for the
    // next file. Raises FileError when a link is on the way.
    const DestinationFolder& FolderFor(const BackupFile& file);
    // The name file takes in its folder.
    QByteArray NameFor(const BackupFile& file) const;
    QByteArray Tag() const;
    // The archive that holds file, kept open from file to file: a Single archive's directory is
    // read (and one on a server downloaded) once; one that could not be read fails its later
    // files at once with the same reason.
    ZipReader& ArchiveFor(const BackupFile& file);
    // The connection to the set's target, made at the first file; once it has failed, every later
    // file fails with the same reason at once.
    StoreBackupSource& Store();

    QString SetName;
    RestoreRequest Request;
    ZipPasswordSource Passwords;  // the password of the set's archives, looked up once when first needed
    LogSink& LogTo;
    ProgressReporter* Progress;
    RunRecord* Record;
    std::atomic<bool> StopRequested{false};
    std::shared_ptr<DestinationFolder> Folder;  // the last folder written into (files waiting to be put in place hold theirs too)
    QString FolderKey;
    std::unique_ptr<ZipReader> Archive;
    QString ArchiveSource;      // the archive Archive reads (BackupFile::Source)
    QString ArchiveProblem;     // why ArchiveSource could not be read
    std::unique_ptr<StoreBackupSource> Source;
    QString SourceProblem;
    std::vector<std::unique_ptr<SettleStep>> Settling;  // in the request's order
    std::size_t SettlingFiles = 0;  // written files among them
    quint64 SettlingBytes = 0;
    std::size_t SettlingFolders = 0;  // folders held open for them, about
};
