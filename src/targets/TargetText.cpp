/*
 * Sorts a target text into a kind by its scheme, and from that kind derives the default port, the
 * parts of an FTP address, the refusal of an SSH one and the form a set keeps. The order of the
 * tests in TargetKindOf therefore decides for the other functions too.
 */
#include "targets/TargetText.h"

#include "ftp/FtpAddress.h"
#include "sftp/SftpAddress.h"
#include "platform/PathText.h"
#include "targets/S3TargetText.h"

TargetKind TargetKindOf(const QString& text)
{
    if (IsS3TargetText(text))
        return TargetKind::S3;
    // "sftp:" holds "ftp:", so it is asked first.
    if (IsSftpTarget(text))
        return TargetKind::Sftp;
    return text.contains(QStringLiteral("ftp:")) ? TargetKind::Ftp : TargetKind::Folder;
}

quint16 DefaultPortOf(TargetKind kind)
{
    if (kind == TargetKind::S3)
        return 443;
    return kind == TargetKind::Ftp ? FtpDefaultPort : kind == TargetKind::Sftp ? SftpDefaultPort : 0;
}

ServerAddress ServerAddressOf(const QString& text)
{
    ServerAddress address;
    if (TargetKindOf(text) != TargetKind::Ftp)
        return address;
    const FtpAddress parts = SplitFtpAddress(text);
    address.Host = parts.Host;
    address.Port = parts.Port;
    address.User = parts.User;
    address.Password = parts.Password;
    address.Folder = parts.RemotePath;
    return address;
}

QString SftpTargetRefusal(const QString& text)
{
    // A text that SplitSftpAddress can split gives a value here, and so no refusal.
    if (TargetKindOf(text) != TargetKind::Sftp || SplitSftpAddress(text))
        return QString();
    return QStringLiteral("An SSH target is written sftp://user@host:port/folder (the port may be left out; "
                          "//folder names a folder from the server's root). It never holds a password: "
                          "Ferrilo logs in with the ssh-agent or a key file, or asks for the password "
                          "when a backup runs from the window.");
}

QString TargetTextAsKept(const QString& text)
{
    if (TargetKindOf(text) == TargetKind::S3)
        return text.trimmed();
    QString target = ToNativeSeparators(text);
    if (target.endsWith(PathSeparator) && !(TargetKindOf(target) == TargetKind::Sftp && target.endsWith(QStringLiteral("//"))))
        target.chop(1);
    return target;
}
