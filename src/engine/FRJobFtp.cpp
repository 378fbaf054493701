// The ftp target of a run: one connection for the whole run (plain, or FTP over TLS), remote
// folders made on the way, every upload started again from the remote base folder and sent under a
// temporary name that is renamed onto the final one once complete. Failures are the fixed "!!!"
// lines (the client's own error texts are not logged); each one keeps the run from counting as
// complete.
#include "engine/FRJobUnit.h"

#include "ftp/FtpAddress.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"


namespace {

// Ends an upload at its next block once Stop has been asked for.
template <typename Flag>
class StopFlagWatch final : public TransferWatch {
public:
    explicit StopFlagWatch(const Flag& stop) : stop(stop) {}
    bool Continue(qint64) override { return !stop; }

private:
    const Flag& stop;
};

// RNFR/RNTO; false when the server refuses.
bool Renamed(FtpClient& ftp, const QString& from, const QString& to)
{
    try {
        ftp.Rename(from, to);
        return true;
    } catch (const FtpError&) {
        return false;
    }
}

// Removes a temporary upload while the connection allows it; what cannot be removed stays.
void RemoveQuietly(FtpClient& ftp, const QString& name)
{
    if (!ftp.Connected())
        return;
    try {
        ftp.Delete(name);
    } catch (const FtpError&) {
    }
}

// folder and name joined by one separator; an empty part adds nothing.
QString JoinedRemote(const QString& folder, const QString& name)
{
    if (name.isEmpty())
        return folder;
    return folder.endsWith(PathSeparator) ? folder + name : folder + PathSeparator + name;
}

}  // namespace

int TRunJob::FtpConnect(const QString& target)
{
    const FtpAddress parts = SplitFtpAddress(target);
    FtpBaseDir = PathSeparator + parts.RemotePath;
    jobFTP.Host = parts.Host;
    jobFTP.Port = parts.Port;
    jobFTP.User = parts.User;
    jobFTP.Password = parts.Password;
    jobFTP.UseTls = JobSet.FtpTls != 0;
    jobFTP.PinnedFingerprint = JobSet.FtpCert;
    // Only the window asks; an unattended run refuses a certificate nobody has pinned.
    jobFTP.TrustQuestion = CertificateQuestion;
    try {
        jobFTP.Connect();
    } catch (const FtpError& error) {
        // One line for one cause, in words.
        if (dynamic_cast<const FtpTlsRefused*>(&error)) {
            Fail(QStringLiteral("Couldn't connect to FTP server: the server does not offer TLS"));
        } else if (const auto* refused = dynamic_cast<const FtpCertificateRefused*>(&error)) {
            Fail(refused->Changed
                     ? QStringLiteral("The FTP server's certificate is not the one pinned in the set; its "
                                      "SHA-256 fingerprint is %1").arg(refused->Certificate.Fingerprint)
                     : QStringLiteral("The FTP server's certificate is not trusted; its SHA-256 fingerprint "
                                      "is %1").arg(refused->Certificate.Fingerprint));
        } else {
            // The client's text names the server and says why; its own opening is ours already.
            QString why = error.Message();
            const QString opening = QStringLiteral("Couldn't connect to FTP server ");
            if (why.startsWith(opening) && why.indexOf(QStringLiteral(": "), opening.size()) >= 0)
                why = why.mid(why.indexOf(QStringLiteral(": "), opening.size()) + 2);
            Fail(QStringLiteral("Couldn't connect to FTP server: ") + why);
        }
        OtherFailures = true;
        return -1;
    }
    // A certificate trusted on being asked is pinned from now on.
    JobSet.FtpCert = jobFTP.PinnedFingerprint;
    // The remote path is made below the folder the login starts in, and every upload returns to it
    // by an absolute path; many servers start a user in a home folder rather than at the root, so
    // the base folder begins with that folder. A server that does not name it is taken as the root.
    QString loginDir;
    try {
        loginDir = jobFTP.CurrentDir();
    } catch (const FtpError&) {
    }
    while (loginDir.endsWith(u'/'))
        loginDir.chop(1);
    if (loginDir.startsWith(u'/')) {
        FtpBaseDir = ToNativeSeparators(loginDir);
        if (!parts.RemotePath.isEmpty())
            FtpBaseDir += PathSeparator + parts.RemotePath;
    }
    FtpMakeDirs(parts.RemotePath);
    // Uploads are checksummed as they go in the algorithm the server will be asked for.
    if (Verifying()) {
        try {
            UploadAlgorithm = jobFTP.HashAlgorithm();
        } catch (const FtpError&) {
            // No feature list: each upload is downloaded back instead.
        }
    }
    return 0;
}

void TRunJob::ClearRemoteLeftovers()
{
    const auto dead = Workspace->DeadUploads();
    if (dead.isEmpty())
        return;
    int removed = 0;
    bool complete = true;
    for (const RunWorkspace::DeadUpload& upload : dead) {
        const QString prefix = QStringLiteral(".ferrilo-") + QString::fromLatin1(upload.Tag) + u'-';
        try {
            jobFTP.ChangeDir(upload.Folder);
            for (const FtpListEntry& entry : jobFTP.List()) {
                if (entry.Folder || !entry.Name.startsWith(prefix) || !entry.Name.endsWith(QStringLiteral(".tmp")))
                    continue;
                jobFTP.Delete(entry.Name);
                ++removed;
            }
        } catch (const FtpError&) {
            // A folder that is gone holds nothing; one that cannot be cleared is tried again next time.
            complete = complete && jobFTP.Connected();
        }
    }
    if (complete)
        Workspace->UploadsCleared();
    if (removed == 1)
        Log(QStringLiteral("Removed 1 temporary file left on the FTP server by an earlier run that did not end"));
    else if (removed > 1)
        Log(QStringLiteral("Removed %1 temporary files left on the FTP server by an earlier run that did not end").arg(removed));
}

int TRunJob::FtpDisconnect()
{
    if (!jobFTP.Connected())
        return 0;
    try {
        jobFTP.Quit();
    } catch (const FtpError&) {
        Fail(QStringLiteral("Error closing connection to FTP server"));
        OtherFailures = true;
        return -1;
    }
    return 0;
}

int TRunJob::FtpMakeDirs(const QString& path)
{
    if (!jobFTP.Connected())
        return 0;
    // Empty names (a doubled or trailing separator) name no folder and are passed over.
    const QStringList folders = path.split(PathSeparator, Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        try {
            jobFTP.ChangeDir(folder);
            continue;
        } catch (const FtpError&) {
            // Not there yet: made below.
        }
        try {
            jobFTP.MakeDir(folder);
            jobFTP.ChangeDir(folder);
        } catch (const FtpError&) {
            Fail(QStringLiteral("Couldn't make directory on FTP server"));
            OtherFailures = true;
            return -1;
        }
    }
    return 0;
}

bool TRunJob::FtpTransferFile(const QString& source, const QString& destination, SourceFile* opened)
{
    // A file whose folder cannot be reached is stored nowhere else: in whatever folder is current
    // it could replace another file's backup.
    try {
        jobFTP.ChangeDir(FtpBaseDir);
    } catch (const FtpError&) {
        Fail(QStringLiteral("Couldn't change to FTP base directory"));
        Fail(QStringLiteral("FTP file transfer error"));
        OtherFailures = true;
        return false;
    }
    // What lies below the target: the target name and the relative part, or the Single archive.
    QString below = destination.mid(JobSet.TargetPath.size());
    if (below.startsWith(PathSeparator))
        below.remove(0, 1);
    if (FtpMakeDirs(FolderPart(below)) != 0)
        return false;

    // The old remote file stays whole until the new one is complete beside it, under a hidden name
    // that carries the run's mark; the lock's record names its folder, for a death of this run.
    const QString name = NamePart(destination);
    const QString temporary = Workspace->UploadName();
    StopFlagWatch<decltype(StopRequested)> watch(StopRequested);
    // Verify after backup compares the server's file with the bytes sent, checksummed on the way.
    FtpDigest digest(UploadAlgorithm);
    std::function<void(const char*, qint64)> sent;
    if (Verifying())
        sent = [&digest](const char* bytes, qint64 count) { digest.Add(bytes, count); };
    const QString folder = JoinedRemote(FtpBaseDir, FolderPart(below));
    try {
        Workspace->WillUploadIn(folder);
    } catch (const FileError& e) {
        Fail(e.Message());
        OtherFailures = true;
    }
    try {
        if (opened)
            jobFTP.Put(*opened, temporary, &watch, sent);
        else
            jobFTP.Put(source, temporary, &watch, sent);
        if (Renamed(jobFTP, temporary, name)) {
            NoteUpload(destination, folder, name, digest);
            return true;
        }
        // Some servers will not rename onto an existing file: the old one goes first.
        jobFTP.Delete(name);
    } catch (const TransferStopped&) {
        RemoveQuietly(jobFTP, temporary);
        return false;
    } catch (const FtpError&) {
        Fail(QStringLiteral("FTP file transfer error"));
        RemoveQuietly(jobFTP, temporary);
        return false;
    }
    if (!Renamed(jobFTP, temporary, name)) {
        // The old file is gone and the new one is whole under its temporary name: it stays.
        Fail(QStringLiteral("FTP file transfer error"));
        Fail(QStringLiteral("The upload stays on the FTP server as %1")
                 .arg(ReadablePath(JoinedRemote(folder, temporary))));
        return false;
    }
    NoteUpload(destination, folder, name, digest);
    return true;
}

QString TRunJob::FetchPreviousArchive()
{
    // The Single archive lies in the base folder; a listing tells a missing archive from a failure.
    const QString name = NamePart(SingleFinalPath);
    try {
        jobFTP.ChangeDir(FtpBaseDir);
        const QList<FtpListEntry> entries = jobFTP.List();
        const bool there = std::any_of(entries.begin(), entries.end(),
                                       [&](const FtpListEntry& e) { return !e.Folder && e.Name == name; });
        if (!there)
            return QString();
        const QString local = Workspace->HiddenName(TargetDir);
        StopFlagWatch<decltype(StopRequested)> watch(StopRequested);
        PreviousDownload = local;
        jobFTP.Get(name, local, &watch);
        return local;
    } catch (const FtpError& e) {
        throw PreviousArchiveError(QStringLiteral("Couldn't download the previous archive %1 from the FTP server")
                                       .arg(ReadablePath(name)));
    }
}
