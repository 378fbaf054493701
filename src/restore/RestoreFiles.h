// File services of a restore. The destination is opened one folder at a time relative to open
// descriptors, never through a link that another user could have planted, so a restore writes only
// inside the folder it was given, at any depth. A file is written beside its final name under a
// hidden name and put in place only when complete, without replacing what is there unless asked to.
#pragma once

#include "platform/FileServices.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct stat;

// A folder of a destination, open by descriptor; closed when it goes.
class DestinationFolder {
public:
    DestinationFolder() = default;
    DestinationFolder(int fd, QString path) : fd(fd), path(std::move(path)) {}
    ~DestinationFolder();
    DestinationFolder(DestinationFolder&& other) noexcept;
    DestinationFolder& operator=(DestinationFolder&& other) noexcept;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;

    bool IsOpen() const { return fd >= 0; }
    int Handle() const { return fd; }
    const QString& Path() const { return path; }  // for messages and the record of the run

private:
    int fd = -1;
    QString path;
};

// Opens the folder root + below ('/' between folders), making what is missing when make.
// In root (the folder the user chose, or an original place) a link is followed only when its
// owner is the system's administrator or this process's user; in below no link is followed at
// all. Raises FileError naming the link when one is refused, or the folder that failed.
DestinationFolder OpenDestinationFolder(const QString& root, const QString& below, bool make);

// What is at name in folder, never following a link: Missing, File (with its time), Folder or
// Other; isLink tells a link apart (Kind is then Other).
FileStatus StatusIn(const DestinationFolder& folder, const QByteArray& name, bool& isLink);

class RestoredFile {
public:
    // Creates a hidden new file .ferrilo-<tag>-r<n>.tmp in folder (O_EXCL, never through a link),
    // for the final name name; shown names it in messages. Readable by the owner only when
    // ownerOnly (its own bits come with Place), else as the umask has new files. Raises FileError.
    RestoredFile(const DestinationFolder& folder, const QByteArray& name, const QString& shown, bool ownerOnly,
                 const QByteArray& tag);
    // Removes the new file unless it was put in place.
    ~RestoredFile();
    RestoredFile(const RestoredFile&) = delete;
    RestoredFile& operator=(const RestoredFile&) = delete;

    // Appends count bytes. Raises FileError.
    void Write(const char* data, qint64 count);
    // Gives the file its permission bits (when known) and modification time, syncs it, and moves it
    // onto its final name: over a file there when replace, else only when nothing is there. A link
    // or folder there stays and is a FileError. False (the new file removed) when something was
    // there and replace is false. Raises FileError.
    bool Place(FileTimeNs modTime, std::optional<unsigned> mode, bool replace);
    // The two halves of Place, for files put in place in batches: Finish gives the file its bits
    // and time and closes it, synced only when sync (else the caller syncs the file system once
    // for the batch, SyncDestinations); Settle then moves it onto its final name as Place does.
    // Raise FileError.
    void Finish(FileTimeNs modTime, std::optional<unsigned> mode, bool sync);
    bool Settle(bool replace);

private:
    // Raises FileError when the final name holds anything but the file written here.
    void CheckPlaced(const QString& what);
    // True when st is the file written here (Finish has closed it).
    bool IsWritten(const struct stat& st) const;
    int dir;
    QString shown;
    QByteArray finalName;
    QByteArray tempName;
    int fd = -1;
    bool placed = false;
    quint64 writtenDevice = 0;  // the file Finish closed, which Settle puts in place
    quint64 writtenInode = 0;
    qint64 writtenSize = 0;
};

// Writes to the disk everything written so far on the file systems that hold folders, one sync per
// file system. Raises FileError naming the first folder whose file system could not be synced.
void SyncDestinations(const std::vector<const DestinationFolder*>& folders);

// Makes a link name -> target in folder, where nothing is there (false when something is), or in
// place of a file there when replace. Raises FileError.
bool PlaceLink(const DestinationFolder& folder, const QByteArray& name, const QByteArray& target, bool replace,
               const QString& shown, const QByteArray& tag);
