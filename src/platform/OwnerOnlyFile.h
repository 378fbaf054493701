// Files only their owner may read: the folder made 0700 and the file appended to, created 0600,
// never through a link planted in its place.
#pragma once

#include <QByteArray>
#include <QString>

// Makes folder and its missing parents (each new one 0700); true when it is there.
bool MakeOwnerOnlyFolder(const QString& folder);
// Appends bytes to path, creating it 0600; a link at path is refused. True when all was written.
bool AppendOwnerOnly(const QString& path, const QByteArray& bytes);

// How reading a file that must be its owner's alone went.
enum class PrivateRead { Read, CannotOpen, NotAFile, OthersMayRead };
// Reads at most maxBytes of path into text, but only when it is a regular file that neither its
// group nor others may read; on CannotOpen, reason holds the system's words.
PrivateRead ReadPrivateFile(const QString& path, qsizetype maxBytes, QByteArray& text, QString& reason);
