#include "platform/FileServices.h"

#include "platform/PathBytes.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

QString Why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Callers take errno before they build the message, since building it may change errno.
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

// A status that says only what kind of entry it is.
FileStatus KindOnly(FileKind kind)
{
    FileStatus status;
    status.Kind = kind;
    return status;
}

FileIdentity IdentityOfStat(const struct stat& st)
{
    return FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    if (S_ISDIR(st.st_mode)) {
        status.Kind = FileKind::Folder;
        status.Identity = IdentityOfStat(st);
    } else if (S_ISREG(st.st_mode)) {
        status.Kind = FileKind::File;
        status.Size = static_cast<qint64>(st.st_size);
        status.ModTime = TimeOf(st.st_mtim);
        status.Mode = quint16(st.st_mode & 07777);
        status.Identity = IdentityOfStat(st);
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        status.Kind = FileKind::Special;
    } else {
        status.Kind = FileKind::Other;
    }
    return status;
}

// The rule of the kernel's protected_symlinks: a link is followed when this process's user made
// it, or the user who made it owns what it leads to. Anyone else's link could point a run of root
// at a file its maker cannot read.
bool LinkMayBeFollowed(const struct stat& link, const struct stat& target)
{
    return link.st_uid == ::geteuid() || link.st_uid == target.st_uid;
}

// True for a file of the kernel's pseudo file systems, whose sizes say nothing of what a read gives.
bool OnPseudoFileSystem(int fd)
{
    constexpr long ProcMagic = 0x9fa0;
    constexpr long SysfsMagic = 0x62656572;
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && (info.f_type == ProcMagic || info.f_type == SysfsMagic);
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

// Errors of setting permission bits on a target that cannot hold them (FAT, some FUSE and SMB mounts).
bool PermissionsUnsupported(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

QString Shown(const QString& path)
{
    return ReadablePath(path);
}

// A path as a folder descriptor and a name in that folder, for the *at calls. A path the system
// takes whole is used as it is; a longer one is opened a few thousand bytes at a time, so no call
// ever sees more than PATH_MAX bytes and depth has no limit.
class PathAt {
public:
    explicit PathAt(const QString& path) : PathAt(PathBytes(path)) {}
    explicit PathAt(QByteArray path) : name(std::move(path))
    {
        // The margin leaves room for a sibling's name (a copy's temporary file) beside the last one.
        if (name.size() < PATH_MAX - NAME_MAX - 1)
            return;
        while (name.size() > 1 && name.endsWith('/'))
            name.chop(1);
        const qsizetype slash = name.lastIndexOf('/');
        QByteArray folder = name.left(slash);
        name = name.mid(slash + 1);
        if (folder.startsWith('/')) {
            dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) {
                error = errno;
                return;
            }
            owned = true;
            folder.remove(0, 1);
        }
        // Each step opens as many whole components as fit well below the limit.
        constexpr qsizetype Step = PATH_MAX / 2;
        while (!folder.isEmpty()) {
            qsizetype cut = folder.size();
            if (cut > Step) {
                cut = folder.lastIndexOf('/', Step);
                if (cut <= 0)
                    cut = folder.indexOf('/');
                if (cut < 0)
                    cut = folder.size();
            }
            const QByteArray part = folder.left(cut);
            folder.remove(0, std::min(cut + 1, folder.size()));
            if (part.isEmpty())
                continue;
            const int next = ::openat(dir, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                error = errno;
                return;
            }
            if (owned)
                ::close(dir);
            dir = next;
            owned = true;
        }
    }
    ~PathAt()
    {
        if (owned)
            CloseKeepingErrno(dir);
    }
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // 0, or why the folder of the path could not be opened; the *at calls then fail with it.
    int Error() const { return error; }
    int Dir() const { return dir; }
    const char* Name() const { return name.constData(); }
    // The name under which a sibling called other is reached from Dir().
    QByteArray Sibling(const QByteArray& other) const
    {
        if (owned)
            return other;
        const qsizetype slash = name.lastIndexOf('/');
        return name.left(slash + 1) + other;
    }

private:
    int dir = AT_FDCWD;
    bool owned = false;
    int error = 0;
    QByteArray name;
};

// fstatat on a path of any length; -1 with errno set on failure.
int StatAt(const PathAt& at, struct stat* st, int flags)
{
    if (at.Error() != 0) {
        errno = at.Error();
        return -1;
    }
    return ::fstatat(at.Dir(), at.Name(), st, flags);
}

// openat on a path of any length; -1 with errno set on failure.
int OpenAt(const PathAt& at, int flags, mode_t mode = 0)
{
    if (at.Error() != 0) {
        errno = at.Error();
        return -1;
    }
    return ::openat(at.Dir(), at.Name(), flags, mode);
}

// Writes count bytes of buffer to out at offset. Returns 0 or an errno value.
int WriteAllAt(int out, const char* buffer, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(out, buffer + done, static_cast<std::size_t>(count - done),
                                     static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += put;
    }
    return 0;
}

// Chunks of 8 MiB let a stop be seen within a fraction of a second on any disk.
constexpr qint64 KernelChunk = qint64(8) << 20;
constexpr qint64 BufferSize = 256 * 1024;

// Hands count zero bytes to copied: a hole of a sparse file reads as zeros.
void SinkZeros(const CopySink& copied, qint64 count)
{
    if (!copied)
        return;
    static const char zeros[64 * 1024] = {};
    while (count > 0) {
        const qint64 now = std::min<qint64>(count, sizeof zeros);
        copied(zeros, now);
        count -= now;
    }
}

// Copies the bytes [from, to) of in to the same place in out: copy_file_range while the kernel
// offers it (kernelCopy is cleared when it does not), else pread/pwrite, each buffer shown to
// copied. Returns 0 or an errno value.
int CopyRange(int in, int out, qint64 from, qint64 to, bool& kernelCopy, TransferWatch* watch,
              const CopySink& copied)
{
    loff_t inOffset = from;
    loff_t outOffset = from;
    while (kernelCopy && inOffset < to) {
        const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset,
                                            static_cast<std::size_t>(std::min(KernelChunk, to - inOffset)), 0);
        if (n > 0) {
            if (!TransferGoesOn(watch, n))
                return ECANCELED;
        } else if (n == 0) {
            return 0;  // the file ended early (it shrank): what is there is copied
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                   || errno == ETXTBSY || errno == EPERM) {
            kernelCopy = false;
        } else {
            return errno;
        }
    }
    const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    qint64 offset = inOffset;
    while (offset < to) {
        const ssize_t got = ::pread(in, buffer.get(), static_cast<std::size_t>(std::min(BufferSize, to - offset)),
                                    static_cast<off_t>(offset));
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (copied)
            copied(buffer.get(), got);
        if (const int error = WriteAllAt(out, buffer.get(), got, offset); error != 0)
            return error;
        offset += got;
        if (!TransferGoesOn(watch, got))
            return ECANCELED;
    }
    return 0;
}

// Copies a file with holes: only its data is read and written, and the holes stay holes.
// Returns 0, an errno value, or -1 when the file system cannot tell data from holes.
int CopySparse(int in, int out, qint64 size, TransferWatch* watch, const CopySink& copied)
{
    bool kernelCopy = !copied;
    qint64 offset = 0;
    while (offset < size) {
        const off_t data = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;  // nothing but a hole up to the end
            return offset == 0 ? -1 : errno;
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return offset == 0 ? -1 : errno;
        hole = std::min<off_t>(hole, static_cast<off_t>(size));
        if (!TransferGoesOn(watch, data - offset))  // a hole counts as done at once
            return ECANCELED;
        SinkZeros(copied, data - offset);
        if (const int error = CopyRange(in, out, data, hole, kernelCopy, watch, copied); error != 0)
            return error;
        offset = hole;
    }
    if (!TransferGoesOn(watch, size - offset))
        return ECANCELED;
    SinkZeros(copied, size - offset);
    // The end of the copy is a hole when the source ends in one.
    return ::ftruncate(out, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// Moves the rest of in, up to limit bytes in all, to out with copy_file_range where the kernel
// offers it and no sink is to see the bytes, else read/write. Returns 0 or an errno value.
int CopyData(int in, int out, qint64 limit, TransferWatch* watch, const CopySink& sink)
{
    qint64 copied = 0;
    bool kernelCopy = !sink;
    while (kernelCopy && copied < limit) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                            static_cast<std::size_t>(std::min(KernelChunk, limit - copied)), 0);
        if (n > 0) {
            copied += n;
            if (!TransferGoesOn(watch, n))
                return ECANCELED;
            continue;
        }
        if (n == 0) {
            // Some file systems (procfs, sysfs, some FUSE) report a wrong size and give nothing
            // here: read those. A file that became shorter ends here too.
            if (copied > 0)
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
    const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    while (copied < limit) {
        const ssize_t got = ::read(in, buffer.get(), static_cast<std::size_t>(std::min(BufferSize, limit - copied)));
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        copied += got;
        if (!TransferGoesOn(watch, got))
            return ECANCELED;
        if (sink)
            sink(buffer.get(), got);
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
    return 0;
}

// True when a regular file holds fewer blocks than its size needs, so it has holes.
bool HasHoles(const struct stat& st)
{
    return st.st_size > 0 && static_cast<qint64>(st.st_blocks) * 512 < static_cast<qint64>(st.st_size);
}

std::atomic<unsigned> TempCounter{0};

// True when the file open as fd, on device dev, lies on a FUSE file system. One check per device
// and thread: the answer is asked for every copy.
bool OnFuse(dev_t dev, int fd)
{
    constexpr long FuseMagic = 0x65735546;
    thread_local dev_t knownDevice = 0;
    thread_local bool knownFuse = false;
    thread_local bool known = false;
    if (!known || knownDevice != dev) {
        struct statfs info {};
        if (::fstatfs(fd, &info) != 0)
            return true;  // unknown: check, as before
        knownDevice = dev;
        knownFuse = info.f_type == FuseMagic;
        known = true;
    }
    return knownFuse;
}

}  // namespace

int OpenPathOfAnyLength(const QString& path, int flags)
{
    const PathAt at(path);
    return OpenAt(at, flags | O_CLOEXEC);
}

FileStatus ReadFileStatus(const QString& path)
{
    struct stat st {};
    if (StatAt(PathAt(path), &st, 0) != 0)
        return IsAbsence(errno) ? FileStatus{} : KindOnly(FileKind::Other);
    return StatusOf(st);
}

FileStatus ReadItemStatus(const QString& path)
{
    struct stat st {};
    if (StatAt(PathAt(path), &st, 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileStatus{};
        const int error = errno;
        Fail(QStringLiteral("Couldn't read %1").arg(Shown(path)), error);
    }
    return StatusOf(st);
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st {};
    if (StatAt(PathAt(path), &st, 0) != 0)
        return std::nullopt;
    return IdentityOfStat(st);
}

int FileAttributes(const QString& path)
{
    struct stat st {};
    if (StatAt(PathAt(path), &st, 0) != 0)
        return -1;
    int attributes = S_ISDIR(st.st_mode) ? FileAttrDirectory : 0;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FileAttrReadOnly;
    return attributes;
}

struct FolderListing::Handle {
    DIR* dir = nullptr;
    QString path;
    FileIdentity identity;

    // Takes over fd, an open folder; false with errno set when it is not one after all.
    bool Take(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            CloseKeepingErrno(fd);
            return false;
        }
        identity = FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
        dir = ::fdopendir(fd);
        if (dir == nullptr) {
            CloseKeepingErrno(fd);
            return false;
        }
        return true;
    }
    ~Handle()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

FolderListing::FolderListing(const QString& path, bool followLink) : handle(new Handle)
{
    handle->path = path;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = OpenAt(PathAt(path), flags);
    if (fd < 0) {
        if (IsAbsence(errno))
            return;
        const int error = errno;
        Fail(QStringLiteral("Couldn't list folder %1").arg(Shown(path)), error);
    }
    if (!handle->Take(fd)) {
        const int error = errno;
        Fail(QStringLiteral("Couldn't list folder %1").arg(Shown(path)), error);
    }
}

FolderListing::FolderListing(const FolderListing& parent, const QString& name, const QString& path)
    : handle(new Handle)
{
    handle->path = path;
    if (parent.handle->dir == nullptr)
        return;
    const int fd = ::openat(::dirfd(parent.handle->dir), PathBytes(name).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return;  // gone since the listing
        {
            const int error = errno;
            Fail(QStringLiteral("Couldn't list folder %1").arg(Shown(path)), error);
        }
    }
    if (!handle->Take(fd)) {
        const int error = errno;
        Fail(QStringLiteral("Couldn't list folder %1").arg(Shown(path)), error);
    }
}

FolderListing::~FolderListing() = default;

bool FolderListing::IsOpen() const
{
    return handle->dir != nullptr;
}

FileIdentity FolderListing::Identity() const
{
    return handle->identity;
}

bool FolderListing::Next(FolderEntry& entry)
{
    if (handle->dir == nullptr)
        return false;
    const int dirFd = ::dirfd(handle->dir);
    for (;;) {
        errno = 0;
        const struct dirent* found = ::readdir(handle->dir);
        if (found == nullptr) {
            if (errno != 0) {
                const int error = errno;
                Fail(QStringLiteral("Couldn't list folder %1").arg(Shown(handle->path)), error);
            }
            return false;
        }
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;

        entry.Reason.clear();
        entry.Link = found->d_type == DT_LNK;
        struct stat st {};
        int error = 0;
        switch (found->d_type) {
        case DT_DIR:
            entry.Status = KindOnly(FileKind::Folder);
            break;
        case DT_REG:
        case DT_UNKNOWN:
        case DT_LNK:
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = errno;
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                entry.Link = true;
                // A link to a file is that file, when its maker may lead us there; a link to a
                // folder is never entered (no loops, no twins), nor is a link that leads nowhere.
                struct stat target {};
                if (::fstatat(dirFd, name, &target, 0) != 0) {
                    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                        error = errno;
                    else
                        entry.Status = KindOnly(FileKind::Other);
                } else if (S_ISDIR(target.st_mode)) {
                    entry.Status = KindOnly(FileKind::Other);
                } else {
                    entry.Status = StatusOf(target);
                    if (entry.Status.Kind == FileKind::File && !LinkMayBeFollowed(st, target))
                        entry.Status = KindOnly(FileKind::RefusedLink);
                    entry.Status.ViaLink = true;
                }
            } else {
                entry.Status = StatusOf(st);
            }
            break;
        default:
            // FIFOs, sockets and devices: reading a FIFO would hang the run.
            entry.Status = KindOnly(FileKind::Special);
            break;
        }
        if (error == ENOENT)
            continue;  // gone since the listing: nothing to back up
        if (error != 0) {
            entry.Status = KindOnly(FileKind::Unreadable);
            entry.Reason = Why(error);
        }
        entry.Name = PathFromBytes(name);
        return true;
    }
}

std::shared_ptr<SourceFile> FolderListing::OpenFile(const FolderEntry& entry, const QString& path) const
{
    return Kept().OpenFile(entry, path);
}

ListedFolder FolderListing::Kept() const
{
    return ListedFolder(handle);
}

std::shared_ptr<SourceFile> ListedFolder::OpenFile(const FolderEntry& entry, const QString& path) const
{
    const QString what = QStringLiteral("Couldn't open %1").arg(Shown(path));
    if (handle->dir == nullptr)
        Fail(what, ENOENT);
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (entry.Status.ViaLink ? 0 : O_NOFOLLOW);
    const int fd = ::openat(::dirfd(handle->dir), PathBytes(entry.Name).constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            const QString why = QStringLiteral("it was replaced by a link after it was listed");
            throw FileError(what + QStringLiteral(": ") + why, why);
        }
        Fail(what, error);
    }
    auto file = std::make_shared<SourceFile>(fd, path);
    if (!(file->Identity() == entry.Status.Identity)) {
        const QString why = QStringLiteral("it was replaced by another file after it was listed");
        throw FileError(what + QStringLiteral(": ") + why, why);
    }
    return file;
}

void CopyFileReplacing(const QString& source, const QString& destination, TransferWatch* watch,
                       const QByteArray& tag, const CopySink& copied)
{
    std::unique_ptr<SourceFile> file;
    try {
        file = std::make_unique<SourceFile>(source);
    } catch (const FileError& e) {
        throw FileError(QStringLiteral("Couldn't copy %1 to %2: %3").arg(Shown(source), Shown(destination), e.Reason()),
                        e.Reason());
    }
    CopyFileReplacing(*file, destination, watch, tag, copied);
}

bool CopyFileReplacing(SourceFile& source, const QString& destination, TransferWatch* watch,
                       const QByteArray& tag, const CopySink& copied)
{
    const QString what = QStringLiteral("Couldn't copy %1 to %2").arg(Shown(source.Path()), Shown(destination));
    const int in = source.Handle();
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        Fail(what, error);
    }
    // What is read ends at the size of the open, whatever a writer adds meanwhile.
    const qint64 limit = source.Limit();

    // The new copy lies beside the destination (same file system, so the rename is atomic) under a
    // short hidden name that fits whatever the destination's name length.
    const PathAt target(destination);
    if (target.Error() != 0)
        Fail(what, target.Error());
    QByteArray temp;
    int out = -1;
    static const QByteArray process = QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temp = target.Sibling(".ferrilo-" + (tag.isEmpty() ? process : tag) + '-'
                              + QByteArray::number(TempCounter.fetch_add(1)) + ".tmp");
        out = ::openat(target.Dir(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        const int error = errno;
        Fail(what, error);
    }

    int error = -1;
    if (HasHoles(st) && limit <= static_cast<qint64>(st.st_size))
        error = CopySparse(in, out, limit, watch, copied);
    if (error == -1)
        error = CopyData(in, out, limit, watch, copied);
    const bool changed = error == 0 && source.ChangedSinceOpen();
    // The copy carries the time and bits of the file as it was opened.
    st.st_mtim = TimespecOf(source.ModTime());
    // Permission bits are kept where the target can hold them; a FAT or FUSE target refuses them.
    if (error == 0 && ::fchmod(out, st.st_mode & 0777) != 0 && !PermissionsUnsupported(errno))
        error = errno;
    int timeError = 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    struct stat stamped {};
    if (error == 0 && (::futimens(out, times) != 0 || ::fstat(out, &stamped) != 0))
        timeError = errno;
    const bool restamp = timeError == 0 && error == 0 && OnFuse(stamped.st_dev, out);
    // close reports late write errors on some file systems (NFS, quotas).
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(target.Dir(), temp.constData(), target.Dir(), target.Name()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(target.Dir(), temp.constData(), 0);
        if (error == ECANCELED)
            throw TransferStopped();
        Fail(what, error);
    }
    // Some FUSE file systems (fusefat) stamp a renamed file anew: the time is set again by name.
    struct stat landed {};
    if (restamp && ::fstatat(target.Dir(), target.Name(), &landed, 0) == 0
        && TimeOf(landed.st_mtim) != TimeOf(stamped.st_mtim)
        && ::utimensat(target.Dir(), target.Name(), times, 0) != 0)
        timeError = errno;
    if (timeError != 0)
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(Shown(destination)), timeError);
    return changed;
}

SourceFile::SourceFile(const QString& source) : path(source)
{
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not wait for a writer.
    const int opened = OpenAt(PathAt(source), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        const int error = errno;
        Fail(QStringLiteral("Couldn't open %1").arg(Shown(source)), error);
    }
    Take(opened);
}

SourceFile::SourceFile(int openFd, const QString& source) : path(source)
{
    Take(openFd);
}

void SourceFile::Take(int openFd)
{
    fd = openFd;
    const QString source = path;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        Fail(QStringLiteral("Couldn't open %1").arg(Shown(source)), error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        const QString why = QStringLiteral("not a regular file");
        throw FileError(QStringLiteral("Couldn't open %1: %2").arg(Shown(source), why), why);
    }
    // Reads block from here on like any other file's.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<qint64>(st.st_size);
    modTime = TimeOf(st.st_mtim);
    mode = st.st_mode & 07777;
    identity = IdentityOfStat(st);
    limit = size == 0 && OnPseudoFileSystem(fd) ? std::numeric_limits<qint64>::max() : size;
}

bool SourceFile::ChangedSinceOpen() const
{
    struct stat st {};
    if (limit != size || ::fstat(fd, &st) != 0)
        return false;
    return static_cast<qint64>(st.st_size) != size || TimeOf(st.st_mtim) != modTime;
}

SourceFile::~SourceFile()
{
    if (fd >= 0)
        ::close(fd);
}

qint64 SourceFile::Read(char* buffer, qint64 count)
{
    count = std::min(count, limit - position);
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (got >= 0) {
            position += got;
            return got;
        }
        if (errno != EINTR) {
            const int error = errno;
            Fail(QStringLiteral("Couldn't read %1").arg(Shown(path)), error);
        }
    }
}

qint64 SourceFile::ReadAt(char* buffer, qint64 count, qint64 offset)
{
    count = std::min(count, limit - offset);
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(count), static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            const int error = errno;
            Fail(QStringLiteral("Couldn't read %1").arg(Shown(path)), error);
        }
    }
}

std::FILE* CreateOwnerOnlyFile(const QString& path)
{
    const int fd = OpenAt(PathAt(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return nullptr;
    // A file that was there keeps its bits through O_CREAT: it is made owner-only as well.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr)
        CloseKeepingErrno(fd);
    return stream;
}

void SetModificationTime(const QString& path, FileTimeNs time)
{
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = TimespecOf(time);
    const PathAt at(path);
    if (at.Error() != 0 || ::utimensat(at.Dir(), at.Name(), times, 0) != 0)
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(Shown(path)), at.Error() ? at.Error() : errno);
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

// MakeFolderChain for a path past the system's limit: one folder at a time from the root down,
// each made and opened relative to the one before.
static int MakeLongFolderChain(const QByteArray& path)
{
    struct stat st {};
    if (StatAt(PathAt(path), &st, 0) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    int dir = AT_FDCWD;
    if (path.startsWith('/')) {
        dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return errno;
    }
    int error = 0;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty())
            continue;
        if (::mkdirat(dir, part.constData(), 0777) != 0 && errno != EEXIST) {
            error = errno;
            break;
        }
        const int next = ::openat(dir, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            error = errno;
            break;
        }
        if (dir != AT_FDCWD)
            ::close(dir);
        dir = next;
    }
    if (dir != AT_FDCWD)
        ::close(dir);
    return error;
}

void MakeFolders(const QString& path)
{
    const QByteArray bytes = PathBytes(path);
    const int error = bytes.size() < PATH_MAX ? MakeFolderChain(bytes) : MakeLongFolderChain(bytes);
    if (error != 0)
        Fail(QStringLiteral("Couldn't create folder %1").arg(Shown(path)), error);
}

void RemoveFile(const QString& path)
{
    const PathAt at(path);
    if (at.Error() == ENOENT)
        return;
    if (at.Error() != 0)
        Fail(QStringLiteral("Couldn't delete %1").arg(Shown(path)), at.Error());
    if (::unlinkat(at.Dir(), at.Name(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        Fail(QStringLiteral("Couldn't delete %1").arg(Shown(path)), error);
    }
}

FileTimeNs FolderModTime(const QString& path)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0)
        return 0;
    return TimeOf(st.st_mtim);
}

FileTimeNs LinkModTime(const QString& path)
{
    struct stat st {};
    if (::lstat(PathBytes(path).constData(), &st) != 0)
        return 0;
    return TimeOf(st.st_mtim);
}

bool IsSymbolicLink(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat second {};
    if (StatAt(PathAt(b), &second, 0) != 0)
        return false;
    struct stat first {};
    if (StatAt(PathAt(a), &first, 0) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QStringList ExactPaths(const QString& shown)
{
    struct stat st {};
    if (StatAt(PathAt(shown), &st, AT_SYMLINK_NOFOLLOW) == 0 || shown.isEmpty())
        return {shown};
    QStringList found{shown.startsWith(u'/') ? QStringLiteral("/") : QString()};
    for (const QString& part : shown.split(u'/', Qt::SkipEmptyParts)) {
        QStringList next;
        for (const QString& folder : found) {
            const QString prefix = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
            if (StatAt(PathAt(prefix + part), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                next.append(prefix + part);
                continue;
            }
            DIR* dir = ::opendir(PathBytes(folder.isEmpty() ? QStringLiteral(".") : folder).constData());
            if (dir == nullptr)
                continue;
            while (const struct dirent* entry = ::readdir(dir)) {
                if (QFile::decodeName(entry->d_name) == part)
                    next.append(prefix + PathFromBytes(entry->d_name));
            }
            ::closedir(dir);
        }
        found = next;
    }
    return found;
}

void RenameFile(const QString& from, const QString& to)
{
    const PathAt source(from);
    const PathAt destination(to);
    const int error = source.Error() ? source.Error() : destination.Error();
    if (error != 0 || ::renameat(source.Dir(), source.Name(), destination.Dir(), destination.Name()) != 0)
        Fail(QStringLiteral("Couldn't rename %1 to %2").arg(Shown(from), Shown(to)), error ? error : errno);
}

void SyncFolder(const QString& path)
{
    const int fd = OpenAt(PathAt(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        Fail(QStringLiteral("Couldn't sync folder %1").arg(Shown(path)), error);
    }
    // Some file systems cannot sync a folder (EINVAL); their renames are as safe as they get.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        ::close(fd);
        Fail(QStringLiteral("Couldn't sync folder %1").arg(Shown(path)), error);
    }
    ::close(fd);
}

FileTimeNs FileClockNow()
{
    // Modification times are stamped from the coarse clock, which may lag the precise one by a tick.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return TimeOf(now);
}
