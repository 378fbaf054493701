// The ftp target of a run: one connection for the whole run (plain, or FTP over TLS), remote
// folders made on the way, every upload started again from the remote base folder and sent under a
// temporary name that is renamed onto the final one once complete. Failures are the fixed "!!!"
// lines (the client's own error texts are not logged); each one keeps the run from counting as
// complete.
#include "engine/FRJobUnit.h"

#include "ftp/FtpTarget.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QRandomGenerator>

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

// A hidden name in the destination folder that no other upload, of this run or another, takes.
QString TemporaryUploadName()
{
    return QStringLiteral(".ferrilo-%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
}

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
    const FtpTarget parts = SplitFtpTarget(target);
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
        Fail(QStringLiteral("Couldn't connect to FTP server"));
        if (dynamic_cast<const FtpTlsRefused*>(&error)) {
            Fail(QStringLiteral("The FTP server does not offer TLS"));
        } else if (const auto* refused = dynamic_cast<const FtpCertificateRefused*>(&error)) {
            Fail(refused->Changed
                     ? QStringLiteral("The FTP server's certificate is not the one pinned in the set; its "
                                      "SHA-256 fingerprint is %1").arg(refused->Certificate.Fingerprint)
                     : QStringLiteral("The FTP server's certificate is not trusted; its SHA-256 fingerprint "
                                      "is %1").arg(refused->Certificate.Fingerprint));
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

bool TRunJob::FtpTransferFile(const QString& source, const QString& destination)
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

    // The old remote file stays whole until the new one is complete beside it.
    const QString name = NamePart(destination);
    const QString temporary = TemporaryUploadName();
    StopFlagWatch<decltype(StopRequested)> watch(StopRequested);
    // Verify after backup compares the server's file with the bytes sent, checksummed on the way.
    FtpDigest digest(UploadAlgorithm);
    std::function<void(const char*, qint64)> sent;
    if (Verifying())
        sent = [&digest](const char* bytes, qint64 count) { digest.Add(bytes, count); };
    const QString folder = JoinedRemote(FtpBaseDir, FolderPart(below));
    try {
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
