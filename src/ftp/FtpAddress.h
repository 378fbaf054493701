// The pieces of an ftp target ("ftp:", two separator characters, user:password@host:port, then the
// remote path): what a run needs to connect and where its uploads go.
#pragma once

#include <QString>
#include <QtGlobal>

inline constexpr quint16 FtpDefaultPort = 21;

struct FtpAddress {
    QString User;
    QString Password;
    QString Host;
    quint16 Port = FtpDefaultPort;
    QString RemotePath;  // folders below the login folder, split by the platform separator

    bool operator==(const FtpAddress&) const = default;
};

// Splits target from where "ftp:" first stands; text before it is ignored. A missing ':' leaves the
// user empty, a missing '@' the password; a port that is missing or not a number from 1 to 65535
// gives 21; the remote path is what follows the first separator after the host.
FtpAddress SplitFtpAddress(const QString& target);
