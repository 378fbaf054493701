// VerifyJob: checks a set's backup without its sources being needed: every archive entry inflated
// whole and its CRC-32 and size checked, every copy read whole and, where its source is still there,
// checked for presence and size against it. Runs on any thread; Stop may be called from another.
#pragma once

#include "platform/LogSink.h"
#include "platform/ProgressReporter.h"
#include "restore/ArchiveKeys.h"
#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "sets/FRSetDataUnit.h"

#include <QSet>
#include <atomic>
#include <cstddef>
#include <memory>

class StoreBackupSource;
class ZipReader;
class RunRecord;

struct VerifySummary {
    int Verified = 0;  // files found whole
    int Failed = 0;    // "!!!Verify failed" lines written
    bool Stopped = false;
    bool Ok() const { return Failed == 0 && !Stopped; }
};

class VerifyJob {
public:
    // log receives "<set name>: <text>" lines; progress (may be null) the figures; record (may be
    // null) tells the temporary files of runs apart and learns where downloads are kept.
    VerifyJob(const SetData& set, LogSink& log, ProgressReporter* progress = nullptr, RunRecord* record = nullptr);
    ~VerifyJob();
    VerifyJob(const VerifyJob&) = delete;
    VerifyJob& operator=(const VerifyJob&) = delete;

    // Checks the set's latest backup in its target ("Verifying", a "!!!Verify failed: <path>:
    // <reason>" line per fault, "Verified <n> files"); no backup at all is a fault. Verified means
    // that restore brings every file back: a backup that holds no file, a file that restore would
    // refuse or could not make, a link in the backup's place, and a source file older than the
    // backup that the set's masks select but the backup lacks are each a fault. Never throws.
    VerifySummary Run();
    // Checks backup, as Run does. On a server every archive is downloaded into a private temp
    // folder and tested whole, and copies are checked by their size and the server's checksum.
    VerifySummary Run(const BackupInfo& backup);
    void Stop() { StopRequested = true; }
    // Asked (by the window only; before Run) for the archive password when the set names no source of
    // it and the keyring has none.
    void SetPasswordQuestion(ArchivePasswordQuestion ask);

private:
    void Log(const QString& text);
    // A "!!!Verify failed" line for the path as messages name it.
    void Fault(const QString& shown, const QString& reason);
    // "!!!Wrong password for <archive>" (as messages name it), once per archive, and the failure
    // of a file in it.
    void WrongPassword(const QString& archive);
    void CheckFile(const BackupFile& file);
    // Checks files[first, last), entries of one archive, in one pass over it.
    void CheckArchive(const std::vector<BackupFile>& files, std::size_t first, std::size_t last);
    // Reads the backup over the connection the check keeps (Source); on a server a Single archive
    // is downloaded for the check.
    BackupContents Contents(const BackupInfo& backup);
    // The copy or archive of file as messages name it.
    QString Where(const BackupFile& file) const;
    // What a line about file names: an archive entry's original place where known, else Where.
    QString ShownOf(const BackupFile& file) const;
    // Whether the backup must hold every selected source file (CheckPresence has work to do).
    bool PresenceMatters() const;
    // The original paths of files, sorted, as CheckPresence takes them.
    static std::vector<QString> SortedOriginals(const std::vector<BackupFile>& files);
    // Sources of the set's items that were there before the backup was made but are not among
    // copied (the backup's original paths, sorted).
    void CheckPresence(const std::vector<QString>& copied, const BackupInfo& backup);
    // Files restore would refuse or could not make side by side; they are taken out of files.
    void CheckPlaces(std::vector<BackupFile>& files);
    // The text of a link entry, checked as restore checks it; false after a fault.
    bool CheckLink(ZipReader& reader, std::size_t index, const BackupFile& file, const QString& shown);

    SetData Set;
    ZipPasswordSource Passwords;  // the set's archive password, looked up once when first needed
    LogSink& LogTo;
    ProgressReporter* Progress;
    RunRecord* Record;
    std::atomic<bool> StopRequested{false};
    VerifySummary Summary;
    QSet<QString> WrongPasswordSaid;  // archives whose wrong password has been said
    std::unique_ptr<StoreBackupSource> Source;  // the connection to the target while a backup is checked
};
