// File names as exact bytes in QString. Linux names are bytes and need not be UTF-8: a name is
// decoded losslessly (each byte that is not part of valid UTF-8 becomes U+DC80..U+DCFF, as
// Python's surrogateescape does) and encoded back to the very same bytes. Every open, listing,
// zip entry name and FTP command goes through these; only log lines use ReadablePath.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The exact bytes of a path decoded by PathFromBytes (UTF-8 for ordinary text).
QByteArray PathBytes(const QString& path);

// Decodes bytes as UTF-8, keeping every byte that is not valid UTF-8 as U+DC00 + byte, so that
// PathBytes(PathFromBytes(b)) == b for every b.
QString PathFromBytes(QByteArrayView bytes);

// True when path holds no escaped byte, i.e. its bytes are valid UTF-8.
bool IsUtf8Path(const QString& path);

// The path as a log line shows it: escaped bytes and control characters written as \xNN, so a
// name with a line break stays on one line. Never used to open anything.
QString ReadablePath(const QString& path);
