#include "targets/TargetText.h"

#include "ftp/FtpAddress.h"

TargetKind TargetKindOf(const QString& text)
{
    return text.contains(QStringLiteral("ftp:")) ? TargetKind::Ftp : TargetKind::Folder;
}

quint16 DefaultPortOf(TargetKind kind)
{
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
