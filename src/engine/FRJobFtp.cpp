// The ftp target of a run: connection, remote folders and uploads through jobFTP.
// Until the FTP target is built on this client, every connection fails with the run's own failure
// lines, so no run ever reports an upload it did not make.
#include "engine/FRJobUnit.h"

int TRunJob::FtpConnect(const QString& target)
{
    Q_UNUSED(target);
    Fail(QStringLiteral("Couldn't connect to FTP server"));
    return -1;
}

int TRunJob::FtpDisconnect()
{
    return 0;
}

int TRunJob::FtpMakeDirs(const QString& path)
{
    Q_UNUSED(path);
    return 0;
}

bool TRunJob::FtpTransferFile(const QString& source, const QString& destination)
{
    Q_UNUSED(source);
    Q_UNUSED(destination);
    Fail(QStringLiteral("Couldn't change to FTP base directory"));
    Fail(QStringLiteral("FTP file transfer error"));
    return false;
}
