// The pieces of an sftp target text, sftp://user@host:port/path: where a run connects and which
// remote folder its files go to.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

inline constexpr quint16 SftpDefaultPort = 22;

struct SftpAddress {
    QString User;        // empty: the user running the program
    QString Host;        // without the brackets of an IPv6 address
    quint16 Port = SftpDefaultPort;
    QString RemotePath;  // '/'-separated; relative to the login folder unless it begins with '/'

    bool operator==(const SftpAddress&) const = default;
};

// True when text names an sftp target: it begins with "sftp:" (any letter case).
bool IsSftpTarget(const QString& text);

// Splits "sftp://user@host:port/path". The port is 22 when left out; the path is relative to the
// login folder, or absolute when it begins with "//" ("sftp://me@nas//srv/backup" is /srv/backup).
// Nothing when the text has no host, a port that is not a number from 1 to 65535, or a password
// ("user:password@"), which never belongs in a target text.
std::optional<SftpAddress> SplitSftpAddress(const QString& text);
