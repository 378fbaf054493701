// The set's target text as the window reads it: which kind of store it names, and the parts of a
// server's address. OpenTarget opens the store the same text names.
#pragma once

#include <QString>
#include <QtGlobal>

enum class TargetKind {
    Folder,  // a folder of this computer (or one mounted on it)
    Ftp,     // an FTP server, plain or over TLS
    Sftp,    // an SSH server
    S3,      // a bucket of an S3 store: s3://host[:port]/bucket/prefix
};

// The kind of store text names: a server by its scheme ("s3://" at the start; a text that begins
// with "sftp:", any letter case, is an SSH server; every other one with "ftp:" anywhere an FTP
// server), else a folder.
TargetKind TargetKindOf(const QString& text);

// The usual port of a server kind; 0 for a folder.
quint16 DefaultPortOf(TargetKind kind);

// A server's address as a target text holds it.
struct ServerAddress {
    QString Host;
    quint16 Port = 0;
    QString User;
    QString Password;
    QString Folder;  // below the folder the login starts in, with the text's own separators
};

// The parts of an ftp target text; empty parts (no Host) for a folder or an sftp text (the Server...
// form writes FTP texts only).
ServerAddress ServerAddressOf(const QString& text);

// Why an sftp target text cannot be used, in a sentence for the user; empty when it can (or when
// it is no sftp text).
QString SftpTargetRefusal(const QString& text);

// The target text as a set keeps it once the user has typed it: an s3 text trimmed (a URL, whose
// '/' are no path separators); any other with the platform's separators and no trailing one,
// except the second slash of "sftp://me@nas//", which names the server's root.
QString TargetTextAsKept(const QString& text);
