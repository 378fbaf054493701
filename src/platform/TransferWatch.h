// TransferWatch: what a long copy, read or upload reports to after each buffer, and asks whether to
// go on. It is how Stop reaches the inside of a 10 GB file and how progress learns of bytes done.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QtGlobal>

class TransferWatch {
public:
    virtual ~TransferWatch() = default;
    // Called after each buffer with the bytes it moved (0 is allowed); false asks the transfer to
    // end at once. May be called from several threads at the same time.
    virtual bool Continue(qint64 bytes) = 0;
    // A worker begins to read the file at path (size bytes) for a transfer queued earlier, so the
    // file under way can be named when it is really under way. May come from several threads.
    virtual void ReadBegins(const QString& path, qint64 size) { Q_UNUSED(path) Q_UNUSED(size) }
};

// Raised by a transfer that ended because its watch said stop; whatever it was writing is removed
// or left unfinished under a temporary name, never put in place.
class TransferStopped : public Error {
public:
    TransferStopped() : Error(QStringLiteral("Stopped")) {}
};

// True when the transfer may go on: no watch, or a watch that says so.
inline bool TransferGoesOn(TransferWatch* watch, qint64 bytes)
{
    return watch == nullptr || watch->Continue(bytes);
}
