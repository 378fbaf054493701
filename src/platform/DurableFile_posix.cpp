/*
 * Flushes files and whole file systems to disk and renames files only after their data is there.
 * The steps report failure by throwing FileError through Fail, with the system's reason kept apart
 * from the full message. Error numbers are saved before close, which may overwrite errno.
 */
#include "platform/DurableFile.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(what + QStringLiteral(": ") + why, why);
}

// True when the file at from and the folder that is to receive it lie on one file system.
bool OnOneFileSystem(const QString& from, const QString& to)
{
    struct stat file {};
    struct stat folder {};
    // A bare file name has no folder part and is received by the current folder.
    const QString toFolder = FolderPart(to).isEmpty() ? QStringLiteral(".") : FolderPart(to);
    if (::stat(PathBytes(from).constData(), &file) != 0 || ::stat(PathBytes(toFolder).constData(), &folder) != 0)
        return true;  // the rename then says what is wrong
    return file.st_dev == folder.st_dev;
}

}  // namespace

void SyncFile(const QString& path)
{
    const int fd = OpenPathOfAnyLength(path, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(path)), errno);
    int error = 0;
    // A signal can interrupt fsync before it is done, so EINTR means try again; any other error
    // ends the loop and is raised after the descriptor is closed.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(fd);
    if (error != 0)
        Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(path)), error);
}

bool RenameSynced(const QString& from, const QString& to)
{
    if (!OnOneFileSystem(from, to))
        return false;
    // The data must be on disk before the name changes; otherwise a crash could leave the final
    // name on a file with missing content, with the old file already replaced.
    SyncFile(from);
    RenameFile(from, to);
    return true;
}

void SyncFileSystems(const QStringList& folders)
{
    std::set<dev_t> synced;
    for (const QString& folder : folders) {
        const int fd = OpenPathOfAnyLength(folder, O_RDONLY | O_DIRECTORY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(folder)), error);
        }
        // insert reports true only for a device not met before, so a second folder on the same
        // file system is opened and checked but causes no further sync.
        if (synced.insert(st.st_dev).second && ::syncfs(fd) != 0) {
            const int error = errno;
            ::close(fd);
            Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(folder)), error);
        }
        ::close(fd);
    }
}
