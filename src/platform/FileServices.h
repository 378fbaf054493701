// File services for the backup engine: file status, folder listings that classify their entries,
// copies that replace their destination only once complete, file times, folder creation, deletion.
// Every path is opened by its exact bytes, and paths longer than the system's limit work too.
#pragma once

#include "platform/Error.h"
#include "platform/TransferWatch.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

// A file time as the file system keeps it: nanoseconds since 1970-01-01 00:00 UTC.
using FileTimeNs = qint64;

// What an entry is to the walk. Other covers links to folders found inside a tree and links that
// lead nowhere; Special is a FIFO, socket or device (never read: a FIFO would hang the run);
// RefusedLink is a link to a file that another user than the file's owner made, which is never
// followed (the rule of the kernel's protected_symlinks). Unreadable is an entry the listing names
// but whose status the system refused (a folder without search permission, EIO).
enum class FileKind { Missing, Folder, File, Other, Unreadable, Special, RefusedLink };

// Which file a path leads to, for telling the same folder under two paths. Equal for the same file.
struct FileIdentity {
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    FileKind Kind = FileKind::Missing;
    qint64 Size = 0;         // File only
    FileTimeNs ModTime = 0;  // File only: last modification, full precision
    FileIdentity Identity;   // File and Folder: which file was seen, so an open can tell a swap
    bool ViaLink = false;    // File of a listing: reached through a link that may be followed
    quint16 Mode = 0;        // File: permission bits (07777)
};

// A failed file operation. Message() names the operation and the file; Reason() is the system's why
// ("No space left on device"), for callers that phrase their own line.
class FileError : public Error {
public:
    FileError(const QString& message, const QString& reason) : Error(message), why(reason) {}
    const QString& Reason() const { return why; }

private:
    QString why;
};

// Attribute bits as the walk reads them.
inline constexpr int FileAttrReadOnly = 1;
inline constexpr int FileAttrDirectory = 16;

// The status of path, following links: Folder, File (with size and time), Other, or Missing.
FileStatus ReadFileStatus(const QString& path);

// The status of an item to back up, following links: Missing only when nothing is there (no such
// file, or a folder on the way is a file). Raises FileError naming the path for any other failure
// (no permission, a loop of links, an I/O error).
FileStatus ReadItemStatus(const QString& path);

// The identity of what path leads to (following links); nothing when it cannot be read.
std::optional<FileIdentity> IdentityOf(const QString& path);

// The attribute bits of path (following links), or -1 when there is nothing at path.
int FileAttributes(const QString& path);

// One entry of a listing: its bare name and status. Folders come without size and time; an
// Unreadable entry has the system's reason.
struct FolderEntry {
    QString Name;
    FileStatus Status;
    QString Reason;
    bool Link = false;  // the entry is a symbolic link (Status is what it leads to, as above)
};

class SourceFile;

// The entries of one folder in the order the system lists them, without "." and "..". Reads one
// status per entry at most; a link to a file is that file when the link's owner is this process's
// user or the file's owner (else RefusedLink), a link to a folder is Other. A listing holds its
// folder open, so a folder below it opens by name whatever the depth of the tree.
class FolderListing {
public:
    // Opens the folder. When path is missing or not a folder, IsOpen() is false; any other failure
    // raises FileError naming the folder. A link as path itself is followed only when followLink.
    FolderListing(const QString& path, bool followLink);
    // Opens the folder name listed by parent, never following a link; path is its full path, for
    // messages. Only a folder that is gone leaves IsOpen() false; any other failure raises FileError.
    FolderListing(const FolderListing& parent, const QString& name, const QString& path);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool IsOpen() const;
    // Which folder is open (valid while IsOpen()).
    FileIdentity Identity() const;
    // The next entry; false at the end of the listing. Raises FileError when the listing breaks off.
    bool Next(FolderEntry& entry);
    // Opens the file entry names in this folder for reading, never through a link that the listing
    // did not accept, and only when it is still the file the listing saw; path is its full path,
    // for messages. Raises FileError naming the file otherwise.
    std::shared_ptr<SourceFile> OpenFile(const FolderEntry& entry, const QString& path) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// Sees every byte a copy writes, in order, one buffer at a time.
using CopySink = std::function<void(const char* bytes, qint64 count)>;

// Copies source to destination through a new file beside it that is renamed into place once complete,
// so an existing destination is replaced only by a full copy. The copy gets the source's modification
// time and, where the target can hold them, its permission bits; holes of a sparse source stay holes. Raises FileError naming the file, or TransferStopped when watch says
// stop; on failure destination is as it was and the new file is removed. The new file's hidden
// name carries tag (the process id when empty), so a run's leftovers can be told apart.
// With copied, the data passes through this process (no copy inside the kernel) and copied sees
// each buffer before it is written, holes as zeros, so a checksum needs no second read.
void CopyFileReplacing(const QString& source, const QString& destination, TransferWatch* watch = nullptr,
                       const QByteArray& tag = QByteArray(), const CopySink& copied = CopySink());

// Copies the open file source to destination as the path form above does; reads at most the size
// source had when it was opened. Returns true when the file changed while it was read (its size or
// time is no longer what they were at the open).
bool CopyFileReplacing(SourceFile& source, const QString& destination, TransferWatch* watch = nullptr,
                       const QByteArray& tag = QByteArray(), const CopySink& copied = CopySink());

// A regular file open for reading, by its exact bytes; closed when the object goes. Reads end at
// the size the file had when it was opened, so a file that grows meanwhile is read as it was
// (files of the kernel's pseudo file systems, which report no true size, are read to their end).
class SourceFile {
public:
    // Opens path (following links, never blocking on a FIFO). Raises FileError naming the file
    // when it cannot be opened or is not a regular file.
    explicit SourceFile(const QString& path);
    // Takes over fd, open for reading, as the file at path (for messages). Raises FileError naming
    // the file when it is not a regular file; fd is closed then.
    SourceFile(int fd, const QString& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const QString& Path() const { return path; }
    int Handle() const { return fd; }       // the system's descriptor, for calls of its own
    qint64 Size() const { return size; }    // as the open file's status gave it
    FileTimeNs ModTime() const { return modTime; }
    unsigned Mode() const { return mode; }  // permission bits (07777) of the file
    FileIdentity Identity() const { return identity; }
    // The most bytes a read gives: the size at the open, or no bound on a pseudo file system.
    qint64 Limit() const { return limit; }
    // True when the file's size or modification time differs from what they were at the open.
    bool ChangedSinceOpen() const;
    // Reads up to count bytes at the current position; 0 at the end. Raises FileError.
    qint64 Read(char* buffer, qint64 count);
    // Reads up to count bytes at offset, leaving the position alone; 0 at the end. Raises FileError.
    qint64 ReadAt(char* buffer, qint64 count, qint64 offset);

private:
    void Take(int openFd);

    QString path;
    int fd = -1;
    qint64 size = 0;
    qint64 limit = 0;
    qint64 position = 0;
    FileTimeNs modTime = 0;
    unsigned mode = 0;
    FileIdentity identity;
};

// Creates (or empties) the file at path for writing, readable and writable by its owner only, never
// through a link, as a stdio stream. Null with errno set when it cannot be had.
std::FILE* CreateOwnerOnlyFile(const QString& path);

// Sets the modification time of path. Raises FileError.
void SetModificationTime(const QString& path, FileTimeNs time);

// Creates path with all missing parents; an existing folder is no error. Raises FileError.
void MakeFolders(const QString& path);

// Deletes the file at path; a missing file is no error. Raises FileError.
void RemoveFile(const QString& path);

// The modification time of the folder (or file) at path, following links; 0 when there is none.
FileTimeNs FolderModTime(const QString& path);

// The modification time of the link at path itself; 0 when there is none.
FileTimeNs LinkModTime(const QString& path);

// True when path itself is a symbolic link.
bool IsSymbolicLink(const QString& path);

// True when both paths exist and name the same file.
bool SameFile(const QString& a, const QString& b);

// The paths on disk that a path as Qt's own file dialogs show it stands for. Qt decodes a name that
// is not UTF-8 with replacement characters, so such a name is found again by listing its folder;
// a path that exists as it is comes back alone. Several paths when the shown form is ambiguous, none
// when nothing matches.
QStringList ExactPaths(const QString& shown);

// Renames from to to, replacing a file at to. Raises FileError.
void RenameFile(const QString& from, const QString& to);

// Makes the entries of the folder at path (a rename into it, a new file) reach the disk. Raises FileError.
void SyncFolder(const QString& path);

// The current time as the file system stamps modification times: any file changed from now on gets
// a time at or after this one.
FileTimeNs FileClockNow();

// POSIX: open(2) of a path of any length, the folders on its way opened a few thousand bytes at a
// time; flags as open(2) takes them. -1 with errno set on failure.
int OpenPathOfAnyLength(const QString& path, int flags);
