#include "platform/RunLock.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    throw FileError(what + QStringLiteral(": ") + why, why);
}

}  // namespace

RunLock::RunLock(const QString& lockPath) : path(lockPath)
{
    // Never through a link, and only a file of this user's own that no other name shares: a lock
    // file that another user replaced would have this run truncate and write what it leads to.
    const QByteArray bytes = PathBytes(path);
    fd = ::open(bytes.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    // In a sticky folder the kernel refuses another user's link before O_NOFOLLOW is looked at.
    struct stat link {};
    if (fd < 0 && (errno == ELOOP || (errno == EACCES && ::lstat(bytes.constData(), &link) == 0 && S_ISLNK(link.st_mode)))) {
        const QString why = QStringLiteral("it is a link");
        throw FileError(QStringLiteral("Couldn't open lock file %1: %2").arg(path, why), why);
    }
    if (fd < 0)
        Fail(QStringLiteral("Couldn't open lock file %1").arg(path), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        fd = -1;
        const QString why = QStringLiteral("it is not a file of this user's own");
        throw FileError(QStringLiteral("Couldn't open lock file %1: %2").arg(path, why), why);
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        held = true;
    } else if (errno != EWOULDBLOCK) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        Fail(QStringLiteral("Couldn't lock %1").arg(path), error);
    }
}

RunLock::~RunLock()
{
    if (fd >= 0)
        ::close(fd);  // closing the last descriptor releases the lock
}

QList<QByteArray> RunLock::Records() const
{
    QList<QByteArray> records;
    if (!held)
        return records;
    QByteArray all;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        all.append(buffer, got);
        offset += got;
    }
    // Each record ends with a NUL; a record cut short by a death half-way through is dropped.
    qsizetype start = 0;
    for (qsizetype end = all.indexOf('\0'); end >= 0; end = all.indexOf('\0', start)) {
        records.append(all.mid(start, end - start));
        start = end + 1;
    }
    return records;
}

void RunLock::Append(const QByteArray& record)
{
    const QByteArray bytes = record + '\0';
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        Fail(QStringLiteral("Couldn't write %1").arg(path), errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                     end + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // A half record would be read as a whole one by nobody: cut it off again.
            [[maybe_unused]] const int cut = ::ftruncate(fd, end);
            Fail(QStringLiteral("Couldn't write %1").arg(path), error);
        }
        done += put;
    }
}

void RunLock::Clear()
{
    if (::ftruncate(fd, 0) != 0)
        Fail(QStringLiteral("Couldn't write %1").arg(path), errno);
}
