/*
 * Creates and clears the folders that hold a run's temporary files, using system calls directly.
 * The two clearing functions open the folder once and then test and delete entries relative to
 * that descriptor, so a path renamed or replaced meanwhile does not redirect them. Both go on
 * after a failed deletion and raise the first such error at the end. Descriptors are plain ints,
 * so each error path closes them before it throws.
 */
#include "platform/TempFiles.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(what + QStringLiteral(": ") + why, why);
}

}  // namespace

void MakePrivateFolder(const QString& path)
{
    // mkdir fails when the name exists in any form, even as a dangling link, so success means this
    // call made the folder.
    if (::mkdir(PathBytes(path).constData(), 0700) != 0)
        Fail(QStringLiteral("Couldn't create folder %1").arg(path), errno);
}

int RemoveFilesMatching(const QString& folder, const QByteArray& prefix, const QByteArray& suffix)
{
    const int fd = ::open(PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        Fail(QStringLiteral("Couldn't list folder %1").arg(folder), errno);
    }
    // On success dir owns fd and closedir closes both; fd needs its own close only when this
    // fails. The error is saved first because close may change errno.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        Fail(QStringLiteral("Couldn't list folder %1").arg(folder), error);
    }
    int removed = 0;
    int error = 0;
    QByteArray failed;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The length test stops prefix and suffix from sharing characters: with "a-" and "-b", the
        // name "a-b" passes both tests but has 3 characters where 4 are needed.
        if (name == "." || name == ".." || !name.startsWith(prefix) || !name.endsWith(suffix)
            || name.size() < prefix.size() + suffix.size())
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            // Only files deleted here are counted. One that vanished in the meantime (ENOENT) is
            // neither counted nor an error.
            ++removed;
        } else if (errno != ENOENT && error == 0) {
            error = errno;
            failed = name;
        }
    }
    ::closedir(dir);
    if (error != 0)
        Fail(QStringLiteral("Couldn't delete %1").arg(folder + u'/' + PathFromBytes(failed)), error);
    return removed;
}

bool RemoveFolderIfEmpty(const QString& folder)
{
    return ::rmdir(PathBytes(folder).constData()) == 0;
}

int ClearOwnFolder(const QString& folder, const QList<QByteArray>& names)
{
    QByteArray path = PathBytes(folder);
    // Without this, "/tmp/run/" would leave an empty name after the last slash.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    // "run" splits into "." and "run", "/run" into "/" and "run". A plain "/" leaves an empty
    // name, which openat refuses with ENOENT, so the root is never cleared.
    const QByteArray parentPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    // The folder above may be reached through links (a temp folder set to one); the folder itself never.
    const int parent = ::open(parentPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        Fail(QStringLiteral("Couldn't clear folder %1").arg(folder), errno);
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ::close(parent);
        if (error == ENOENT)
            return 0;
        // A link can be reported either way when O_NOFOLLOW and O_DIRECTORY are combined, so both
        // codes get the same message.
        if (error == ELOOP || error == ENOTDIR) {
            throw FileError(QStringLiteral("Not cleared: %1 is no longer a folder but a link or a file").arg(folder),
                            QStringLiteral("not a folder"));
        }
        Fail(QStringLiteral("Couldn't clear folder %1").arg(folder), error);
    }
    struct stat st {};
    // The owner is read from the open descriptor, not from the path, so the folder checked is the
    // very one whose files are deleted below.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        ::close(parent);
        throw FileError(QStringLiteral("Not cleared: %1 belongs to another user").arg(folder),
                        QStringLiteral("another user's folder"));
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        ::close(parent);
        Fail(QStringLiteral("Couldn't clear folder %1").arg(folder), error);
    }
    int removed = 0;
    int error = 0;
    QByteArray failed;
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray found(entry->d_name);
        if (found == "." || found == ".." || (!names.isEmpty() && !names.contains(found)))
            continue;
        struct stat file {};
        if (::fstatat(::dirfd(dir), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            ++removed;
        } else if (errno != ENOENT && error == 0) {
            error = errno;
            failed = found;
        }
    }
    ::closedir(dir);
    // Only an empty folder goes; rmdir never follows a link.
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    ::close(parent);
    // Raised only after the rest has been deleted and the descriptors closed. The folder then
    // still holds the failed file, so its removal above has no effect.
    if (error != 0)
        Fail(QStringLiteral("Couldn't delete %1").arg(folder + u'/' + PathFromBytes(failed)), error);
    return removed;
}
