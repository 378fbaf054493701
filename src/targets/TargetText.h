// The set's target text as the window reads it: which kind of store it names, and the parts of a
// server's address. OpenTarget opens the store the same text names.
#pragma once

#include <QString>
#include <QtGlobal>

enum class TargetKind {
    Folder,  // a folder of this computer (or one mounted on it)
    Ftp,     // an FTP server, plain or over TLS
};

// The kind of store text names: a server by its scheme ("ftp:" anywhere), else a folder.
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

// The parts of a server's target text; empty parts (no Host) for a folder.
ServerAddress ServerAddressOf(const QString& text);
