// File services of a restore: a file written beside its destination and put in place only when
// complete, without replacing what is there unless asked to; the time of a folder.
#pragma once

#include "platform/FileServices.h"

#include <QByteArray>
#include <QString>
#include <optional>

class RestoredFile {
public:
    // Creates a hidden new file beside destination (its folder must exist): readable by the owner
    // only when ownerOnly (its own bits come with Place), else as the umask has new files. Raises
    // FileError.
    RestoredFile(const QString& destination, bool ownerOnly);
    // Removes the new file unless it was put in place.
    ~RestoredFile();
    RestoredFile(const RestoredFile&) = delete;
    RestoredFile& operator=(const RestoredFile&) = delete;

    // The hidden new file, for a writer that fills it by its name (a download) instead of Write.
    QString TempPath() const;
    // Appends count bytes. Raises FileError.
    void Write(const char* data, qint64 count);
    // Gives the file its permission bits (when known) and modification time, syncs it, and moves it
    // onto the destination: over what is there when replace, else only when nothing is there.
    // False (the new file removed) when something was there and replace is false. Raises FileError.
    bool Place(FileTimeNs modTime, std::optional<unsigned> mode, bool replace);
    // The two halves of Place, for files put in place in batches: Finish gives the file its bits
    // and time and closes it, synced only when sync (else the caller syncs the file system once
    // for the batch); Settle then moves it onto the destination as Place does. Raise FileError.
    void Finish(FileTimeNs modTime, std::optional<unsigned> mode, bool sync);
    bool Settle(bool replace);

private:
    QString destination;
    QByteArray destinationName;
    QByteArray tempName;
    int fd = -1;
    bool placed = false;
};

// The modification time of the folder (or file) at path, following links; 0 when there is none.
FileTimeNs FolderModTime(const QString& path);
