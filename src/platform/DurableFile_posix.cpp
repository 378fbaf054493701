#include "platform/DurableFile.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(what + QStringLiteral(": ") + why, why);
}

// fsync of an open descriptor; 0 or an errno value.
int SyncDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

void SyncFile(const QString& path)
{
    const int fd = ::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        Fail(QStringLiteral("Couldn't write %1 to disk").arg(path), errno);
    const int error = SyncDescriptor(fd);
    ::close(fd);
    if (error != 0)
        Fail(QStringLiteral("Couldn't write %1 to disk").arg(path), error);
}

void SyncFolder(const QString& folder)
{
    const QString name = folder.isEmpty() ? QStringLiteral(".") : folder;
    const int fd = ::open(PathBytes(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("Couldn't write folder %1 to disk").arg(name), errno);
    const int error = SyncDescriptor(fd);
    ::close(fd);
    // Some file systems (network and FUSE ones) have no sync for folders and say EINVAL.
    if (error != 0 && error != EINVAL && error != ENOTSUP)
        Fail(QStringLiteral("Couldn't write folder %1 to disk").arg(name), error);
}

bool RenameSynced(const QString& from, const QString& to)
{
    SyncFile(from);
    if (::rename(PathBytes(from).constData(), PathBytes(to).constData()) != 0) {
        if (errno == EXDEV)
            return false;
        Fail(QStringLiteral("Couldn't rename %1 to %2").arg(from, to), errno);
    }
    return true;
}

bool RenameDurably(const QString& from, const QString& to)
{
    if (!RenameSynced(from, to))
        return false;
    SyncFolder(FolderPart(to));
    return true;
}
