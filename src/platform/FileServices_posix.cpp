#include "platform/FileServices.h"

#include "platform/PathBytes.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = Why(error);
    throw FileError(what + QStringLiteral(": ") + why, why);
}

FileTimeNs TimeOf(const struct timespec& time)
{
    return static_cast<FileTimeNs>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct timespec TimespecOf(FileTimeNs time)
{
    struct timespec result {};
    FileTimeNs seconds = time / 1000000000;
    FileTimeNs nanoseconds = time % 1000000000;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        --seconds;
    }
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>(nanoseconds);
    return result;
}

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    if (S_ISDIR(st.st_mode)) {
        status.Kind = FileKind::Folder;
    } else if (S_ISREG(st.st_mode)) {
        status.Kind = FileKind::File;
        status.Size = static_cast<qint64>(st.st_size);
        status.ModTime = TimeOf(st.st_mtim);
    } else {
        status.Kind = FileKind::Other;
    }
    return status;
}

// Errors that mean "nothing there" rather than "something there that failed".
bool IsAbsence(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

int CloseKeepingErrno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

// Moves the rest of in to out with copy_file_range where the kernel offers it, else read/write.
// Returns 0 or an errno value.
int CopyData(int in, int out, qint64 expectedSize, TransferWatch* watch)
{
    qint64 copied = 0;
    bool kernelCopy = true;
    // Chunks of 8 MiB let a stop be seen within a fraction of a second on any disk.
    constexpr std::size_t KernelChunk = std::size_t(8) << 20;
    while (kernelCopy) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, KernelChunk, 0);
        if (n > 0) {
            copied += n;
            if (!TransferGoesOn(watch, n))
                return ECANCELED;
            continue;
        }
        if (n == 0) {
            // Some file systems (procfs, sysfs, some FUSE) report a wrong size and give nothing
            // here: read those. An empty file costs one read more.
            if (copied > 0 && copied >= expectedSize)
                return 0;
            kernelCopy = false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                   || errno == ETXTBSY || errno == EPERM) {
            kernelCopy = false;
        } else {
            return errno;
        }
    }
    constexpr std::size_t BufferSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), BufferSize);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (!TransferGoesOn(watch, got))
            return ECANCELED;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

std::atomic<unsigned> TempCounter{0};

}  // namespace

FileStatus ReadFileStatus(const QString& path)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0)
        return IsAbsence(errno) ? FileStatus{} : FileStatus{FileKind::Other, 0, 0};
    return StatusOf(st);
}

int FileAttributes(const QString& path)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0)
        return -1;
    int attributes = S_ISDIR(st.st_mode) ? FileAttrDirectory : 0;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FileAttrReadOnly;
    return attributes;
}

struct FolderListing::Handle {
    DIR* dir = nullptr;
};

FolderListing::FolderListing(const QString& path, bool followLink) : handle(new Handle)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(PathBytes(path).constData(), flags);
    if (fd < 0) {
        if (IsAbsence(errno))
            return;
        Fail(QStringLiteral("Couldn't list folder %1").arg(path), errno);
    }
    handle->dir = ::fdopendir(fd);
    if (handle->dir == nullptr) {
        const int error = errno;
        ::close(fd);
        Fail(QStringLiteral("Couldn't list folder %1").arg(path), error);
    }
}

FolderListing::~FolderListing()
{
    if (handle->dir != nullptr)
        ::closedir(handle->dir);
}

bool FolderListing::IsOpen() const
{
    return handle->dir != nullptr;
}

bool FolderListing::Next(FolderEntry& entry)
{
    if (handle->dir == nullptr)
        return false;
    const int dirFd = ::dirfd(handle->dir);
    for (;;) {
        const struct dirent* found = ::readdir(handle->dir);
        if (found == nullptr)
            return false;
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;

        struct stat st {};
        switch (found->d_type) {
        case DT_DIR:
            entry.Status = FileStatus{FileKind::Folder, 0, 0};
            break;
        case DT_REG:
        case DT_UNKNOWN:
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone since the listing: nothing to back up
            if (S_ISLNK(st.st_mode)) {
                if (::fstatat(dirFd, name, &st, 0) != 0 || S_ISDIR(st.st_mode))
                    entry.Status = FileStatus{FileKind::Other, 0, 0};
                else
                    entry.Status = StatusOf(st);
            } else {
                entry.Status = StatusOf(st);
            }
            break;
        case DT_LNK:
            // A link to a file is that file; a link to a folder is never entered (no loops, no twins).
            if (::fstatat(dirFd, name, &st, 0) != 0 || S_ISDIR(st.st_mode))
                entry.Status = FileStatus{FileKind::Other, 0, 0};
            else
                entry.Status = StatusOf(st);
            break;
        default:
            // FIFOs, sockets and devices: reading a FIFO would hang the run.
            entry.Status = FileStatus{FileKind::Other, 0, 0};
            break;
        }
        entry.Name = PathFromBytes(name);
        return true;
    }
}

void CopyFileReplacing(const QString& source, const QString& destination, TransferWatch* watch,
                       const QByteArray& tag)
{
    const QString what = QStringLiteral("Couldn't copy %1 to %2").arg(source, destination);
    const QByteArray sourceName = PathBytes(source);
    const QByteArray destinationName = PathBytes(destination);

    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a writer.
    const int in = ::open(sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        Fail(what, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        CloseKeepingErrno(in);
        Fail(what, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        const QString why = QStringLiteral("not a regular file");
        throw FileError(what + QStringLiteral(": ") + why, why);
    }

    // The new copy lies beside the destination (same file system, so the rename is atomic) under a
    // short hidden name that fits whatever the destination's name length.
    const qsizetype slash = destinationName.lastIndexOf('/');
    const QByteArray folder = destinationName.left(slash + 1);
    QByteArray temp;
    int out = -1;
    static const QByteArray process = QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temp = folder + ".ferrilo-" + (tag.isEmpty() ? process : tag) + '-'
            + QByteArray::number(TempCounter.fetch_add(1)) + ".tmp";
        out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        CloseKeepingErrno(in);
        Fail(what, errno);
    }

    int error = CopyData(in, out, static_cast<qint64>(st.st_size), watch);
    ::close(in);
    if (error == 0 && ::fchmod(out, st.st_mode & 0777) != 0)
        error = errno;
    int timeError = 0;
    if (error == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0)
            timeError = errno;
    }
    // close reports late write errors on some file systems (NFS, quotas).
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), destinationName.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        if (error == ECANCELED)
            throw TransferStopped();
        Fail(what, error);
    }
    if (timeError != 0)
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(destination), timeError);
}

SourceFile::SourceFile(const QString& source) : path(source)
{
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a writer.
    fd = ::open(PathBytes(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        Fail(QStringLiteral("Couldn't open %1").arg(source), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        Fail(QStringLiteral("Couldn't open %1").arg(source), error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        const QString why = QStringLiteral("not a regular file");
        throw FileError(QStringLiteral("Couldn't open %1: %2").arg(source, why), why);
    }
    // Reads block from here on like any other file's.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<qint64>(st.st_size);
    modTime = TimeOf(st.st_mtim);
    mode = st.st_mode & 07777;
}

SourceFile::~SourceFile()
{
    if (fd >= 0)
        ::close(fd);
}

qint64 SourceFile::Read(char* buffer, qint64 count)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            Fail(QStringLiteral("Couldn't read %1").arg(path), errno);
    }
}

qint64 SourceFile::ReadAt(char* buffer, qint64 count, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(count), static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            Fail(QStringLiteral("Couldn't read %1").arg(path), errno);
    }
}

void SetModificationTime(const QString& path, FileTimeNs time)
{
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = TimespecOf(time);
    if (::utimensat(AT_FDCWD, PathBytes(path).constData(), times, 0) != 0)
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(path), errno);
}

static int MakeFolderChain(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    int error = errno;
    if (error == EEXIST) {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return ENOTDIR;
    }
    if (error != ENOENT)
        return error;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return error;
    error = MakeFolderChain(path.left(slash));
    if (error != 0)
        return error;
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

void MakeFolders(const QString& path)
{
    const int error = MakeFolderChain(PathBytes(path));
    if (error != 0)
        Fail(QStringLiteral("Couldn't create folder %1").arg(path), error);
}

void RemoveFile(const QString& path)
{
    if (::unlink(PathBytes(path).constData()) != 0 && errno != ENOENT)
        Fail(QStringLiteral("Couldn't delete %1").arg(path), errno);
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat second {};
    if (::stat(PathBytes(b).constData(), &second) != 0)
        return false;
    struct stat first {};
    if (::stat(PathBytes(a).constData(), &first) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

FileTimeNs FileClockNow()
{
    // Modification times are stamped from the coarse clock, which may lag the precise one by a tick.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return TimeOf(now);
}
