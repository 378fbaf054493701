// FtpBackupSource: a set's backups on its ftp target, read back over one connection made as a run
// makes it: the backups in the base folder, the files below a backup folder, and downloads into a
// private temp folder that goes with the object.
#pragma once

#include "ftp/FtpClient.h"
#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "sets/FRSetDataUnit.h"

class RunRecord;

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

class FtpBackupSource {
public:
    // Connects to the set's ftp target: TLS when the set asks for it, accepting only the pinned
    // certificate or, with none pinned, one the system trusts (nobody is asked); every wait ends
    // after timeoutMs. The base folder is the login folder followed by the target's remote path.
    // Raises FtpError saying what failed (a refused certificate names its SHA-256 fingerprint).
    // record (may be null) tells the run's own temporary files apart and holds the downloads in
    // the run's recorded temp folder; without one they go to a private temp folder of their own.
    explicit FtpBackupSource(const SetData& set, int timeoutMs = 30000, RunRecord* record = nullptr);
    // Closes the connection and removes every download left.
    ~FtpBackupSource();
    FtpBackupSource(const FtpBackupSource&) = delete;
    FtpBackupSource& operator=(const FtpBackupSource&) = delete;

    // The base folder on the server, '/' between folders.
    const QString& BaseDir() const { return Base; }
    // The set's backups in the base folder, newest first: <target name>.zip files with the size and
    // time of the listing, <target name> folders with the bytes of every file below and the latest
    // time below. Raises FtpError.
    std::vector<BackupInfo> Backups();
    // Adds every file below the backup folder to contents, as ReadBackup does for a local folder;
    // a folder that cannot be listed is a problem of contents, and so is a tree without end (a
    // loop of links on the server, a hostile server): it is read no further than MostDepth folders
    // deep, nor into a folder that repeats the one a few levels above it.
    void AddFolder(const BackupInfo& backup, BackupContents& contents);
    // Downloads the remote file (an absolute path) into the temp folder and returns the local path.
    // Raises FtpError, or TransferStopped when watch says stop (nothing is left then).
    QString Download(const QString& remote, TransferWatch* watch);
    // Downloads the remote file (an absolute path) into the local file, created or replaced.
    // Raises FtpError, or TransferStopped when watch says stop; the local file is removed then.
    void Fetch(const QString& remote, const QString& local, TransferWatch* watch);
    // Downloads the remote file (an absolute path), handing each block to sink. Raises FtpError,
    // TransferStopped when watch says stop, or what sink raises.
    void FetchInto(const QString& remote, const std::function<void(const char*, qint64)>& sink,
                   TransferWatch* watch);
    // The strongest checksum of the remote file that the server offers; nothing when it offers none
    // or could not give one.
    std::optional<FtpHash> Checksum(const QString& remote);
    // Removes a file made by Download.
    void Discard(const QString& local);

private:
    // Makes the remote file's folder the current one; its bare name.
    QString EnterFolderOf(const QString& remote);
    // Calls onFile(remote path, path below folder, entry) for every file below folder; what
    // cannot be listed goes to onProblem(folder, reason).
    template <typename OnFile, typename OnProblem>
    void Walk(const QString& folder, const QString& below, OnFile&& onFile, OnProblem&& onProblem);
    template <typename OnFile, typename OnProblem>
    void WalkBelow(const QString& folder, const QString& below, std::vector<QByteArray>& above, OnFile&& onFile,
                   OnProblem&& onProblem);

    SetData Set;
    FtpClient Client;
    QString Base;
    QString CurrentFolder;  // where the last download changed to
    RunRecord* Record;
    std::unique_ptr<QTemporaryDir> Temp;
    QStringList Downloaded;  // into the record's temp folder, removed with the object
    int Downloads = 0;
};

// How deep a backup folder on a server is read at most.
inline constexpr int MostDepth = 256;

// The path of name in the remote folder ('/' between folders).
QString RemoteChild(const QString& folder, const QString& name);
