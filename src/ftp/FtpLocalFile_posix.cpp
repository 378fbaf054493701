/*
 * Writes a download to disk through a POSIX descriptor, whose value -1 marks the file as closed so
 * that Close, Remove and the destructor can follow one another without closing it twice.
 */
#include "ftp/FtpLocalFile.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void Raise(const QString& what, const QString& path, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(QStringLiteral("Couldn't %1 '%2': %3").arg(what, ReadablePath(path), reason), reason);
}

}  // namespace

FtpLocalFile::FtpLocalFile(const QString& path) : path(path)
{
    do {
        // A symbolic link as the last part of path makes the open fail, and mode 0600 applies only
        // to a newly created file.
        fd = ::open(PathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Raise(QStringLiteral("create"), path, errno);
}

FtpLocalFile::~FtpLocalFile()
{
    if (fd >= 0)
        ::close(fd);
}

void FtpLocalFile::Write(const char* bytes, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, std::size_t(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Raise(QStringLiteral("write"), path, errno);
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        bytes += written;
        count -= written;
    }
}

void FtpLocalFile::Close()
{
    if (fd < 0)
        return;
    // A file system that cannot sync (EINVAL) has nothing to flush.
    int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    // Closed even when the sync failed; the first error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    fd = -1;
    if (error != 0)
        Raise(QStringLiteral("write"), path, error);
}

void FtpLocalFile::Remove()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    ::unlink(PathBytes(path).constData());
}
