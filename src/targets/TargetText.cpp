#include "targets/TargetText.h"

#include "ftp/FtpAddress.h"
#include "targets/S3TargetText.h"

TargetKind TargetKindOf(const QString& text)
{
    if (IsS3TargetText(text))
        return TargetKind::S3;
    return text.contains(QStringLiteral("ftp:")) ? TargetKind::Ftp : TargetKind::Folder;
}

quint16 DefaultPortOf(TargetKind kind)
{
    if (kind == TargetKind::S3)
        return 443;
    return kind == TargetKind::Ftp ? FtpDefaultPort : 0;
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
