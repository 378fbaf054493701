#include "restore/RestoreFiles.h"

#include "platform/PathBytes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> TempCounter{0};

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(what + QStringLiteral(": ") + why, why);
}

}  // namespace

RestoredFile::RestoredFile(const QString& path, bool ownerOnly)
    : destination(path), destinationName(PathBytes(path))
{
    const QByteArray folder = destinationName.left(destinationName.lastIndexOf('/') + 1);
    static const QByteArray process = QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = folder + ".ferrilo-restore-" + process + '-' + QByteArray::number(TempCounter.fetch_add(1))
            + ".tmp";
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        Fail(QStringLiteral("Couldn't create %1").arg(destination), errno);
}

RestoredFile::~RestoredFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!placed)
        ::unlink(tempName.constData());
}

QString RestoredFile::TempPath() const
{
    return PathFromBytes(tempName);
}

void RestoredFile::Write(const char* data, qint64 count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, data, static_cast<std::size_t>(count));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail(QStringLiteral("Couldn't write %1").arg(destination), errno);
        }
        data += put;
        count -= put;
    }
}

bool RestoredFile::Place(FileTimeNs modTime, std::optional<unsigned> mode, bool replace)
{
    Finish(modTime, mode, true);
    return Settle(replace);
}

void RestoredFile::Finish(FileTimeNs modTime, std::optional<unsigned> mode, bool sync)
{
    const QString what = QStringLiteral("Couldn't write %1").arg(destination);
    // Set-user and set-group bits are not given back: a restore must not make privileged programs.
    if (mode && ::fchmod(fd, *mode & 01777) != 0)
        Fail(what, errno);
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_NOW;
    FileTimeNs seconds = modTime / 1000000000;
    FileTimeNs nanoseconds = modTime % 1000000000;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        --seconds;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::futimens(fd, times) != 0)
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(destination), errno);
    if (sync && ::fsync(fd) != 0)
        Fail(what, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        Fail(what, errno);
}

bool RestoredFile::Settle(bool replace)
{
    const QString what = QStringLiteral("Couldn't write %1").arg(destination);
    if (replace) {
        if (::rename(tempName.constData(), destinationName.constData()) != 0)
            Fail(what, errno);
        placed = true;
        return true;
    }
    // A hard link never replaces: whatever appeared at the destination meanwhile stays.
    if (::link(tempName.constData(), destinationName.constData()) == 0) {
        ::unlink(tempName.constData());
        placed = true;
        return true;
    }
    const int error = errno;
    if (error == EEXIST)
        return false;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
        Fail(what, error);
    // A file system without hard links: look, then rename.
    struct stat st {};
    if (::lstat(destinationName.constData(), &st) == 0)
        return false;
    if (::rename(tempName.constData(), destinationName.constData()) != 0)
        Fail(what, errno);
    placed = true;
    return true;
}

FileTimeNs FolderModTime(const QString& path)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0)
        return 0;
    return static_cast<FileTimeNs>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
