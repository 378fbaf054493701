// The ftp target of a run: one connection for the whole run, remote folders made on the way, and
// every upload started again from the remote base folder. Failures are the fixed "!!!" lines (the
// client's own error texts are not logged); each one keeps the run from counting as complete.
#include "engine/FRJobUnit.h"

#include "engine/FRFtpTarget.h"
#include "platform/PathText.h"

int TRunJob::FtpConnect(const QString& target)
{
    const FtpTarget parts = SplitFtpTarget(target);
    FtpBaseDir = PathSeparator + parts.RemotePath;
    jobFTP.Host = parts.Host;
    jobFTP.Port = parts.Port;
    jobFTP.User = parts.User;
    jobFTP.Password = parts.Password;
    try {
        jobFTP.Connect();
    } catch (const FtpError&) {
        Fail(QStringLiteral("Couldn't connect to FTP server"));
        OtherFailures = true;
        return -1;
    }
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
    try {
        jobFTP.ChangeDir(FtpBaseDir);
    } catch (const FtpError&) {
        Fail(QStringLiteral("Couldn't change to FTP base directory"));
        OtherFailures = true;
    }
    // What lies below the target: the target name and the relative part, or the Single archive.
    QString below = destination.mid(JobSet.TargetPath.size());
    if (below.startsWith(PathSeparator))
        below.remove(0, 1);
    FtpMakeDirs(FolderPart(below));
    try {
        jobFTP.Put(source, NamePart(destination));
    } catch (const FtpError&) {
        Fail(QStringLiteral("FTP file transfer error"));
        return false;
    }
    return true;
}
