#include "restore/RestoreFiles.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <atomic>
#include <set>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> TempCounter{0};

// Links followed on the way to one folder before it counts as a loop, as the kernel counts.
constexpr int MostLinks = 40;

QString Why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void Fail(const QString& what, int error)
{
    const QString why = Why(error);
    throw FileError(what + QStringLiteral(": ") + why, why);
}

[[noreturn]] void Refuse(const QString& what, const QString& why)
{
    throw FileError(what + QStringLiteral(": ") + why, why);
}

void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// A link that a restore may follow on its way to the folder the user chose: one of the
// administrator's or of the user running it, never one another user could have planted.
bool TrustedLink(const struct stat& st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Appends the components of path to parts, in order.
void SplitInto(const QByteArray& path, std::deque<QByteArray>& parts, bool atFront)
{
    QList<QByteArray> split = path.split('/');
    if (atFront) {
        for (auto it = split.crbegin(); it != split.crend(); ++it)
            parts.push_front(*it);
    } else {
        for (const QByteArray& part : split)
            parts.push_back(part);
    }
}

// Walks from start through parts, one folder at a time; returns the descriptor (O_PATH) of the
// last. Trusted links are followed when followTrusted, no link otherwise. shownSoFar grows with
// the names walked, for messages.
int WalkFolders(int start, std::deque<QByteArray> parts, bool followTrusted, bool make, QString shownSoFar)
{
    int current = start;
    int links = 0;
    const auto fail = [&](const QString& what, int error) {
        CloseKeepingErrno(current);
        Fail(what, error);
    };
    while (!parts.empty()) {
        const QByteArray part = parts.front();
        parts.pop_front();
        if (part.isEmpty() || part == ".")
            continue;
        shownSoFar += (shownSoFar.endsWith(u'/') ? QString() : QStringLiteral("/")) + PathFromBytes(part);
        const QString shown = ReadablePath(shownSoFar);
        int next = ::openat(current, part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make && part != "..") {
            if (::mkdirat(current, part.constData(), 0777) != 0 && errno != EEXIST)
                fail(QStringLiteral("Couldn't create folder %1").arg(shown), errno);
            next = ::openat(current, part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            fail(QStringLiteral("Couldn't open folder %1").arg(shown), errno);
        struct stat st {};
        if (::fstat(next, &st) != 0) {
            CloseKeepingErrno(next);
            fail(QStringLiteral("Couldn't open folder %1").arg(shown), errno);
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(current);
            current = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            ::close(next);
            fail(QStringLiteral("Couldn't open folder %1").arg(shown), ENOTDIR);
        }
        if (!followTrusted || !TrustedLink(st) || ++links > MostLinks) {
            ::close(next);
            ::close(current);
            Refuse(QStringLiteral("Couldn't open folder %1").arg(shown),
                   QStringLiteral("a link is there, not followed"));
        }
        // The link's text read from the link that was checked, not by its name again.
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlinkat(next, "", target, PATH_MAX);
        CloseKeepingErrno(next);
        if (length <= 0)
            fail(QStringLiteral("Couldn't read link %1").arg(shown), length == 0 ? ENOENT : errno);
        const QByteArray text(target, length);
        SplitInto(text, parts, true);
        if (text.startsWith('/')) {
            ::close(current);
            current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (current < 0)
                Fail(QStringLiteral("Couldn't open folder /"), errno);
        }
    }
    return current;
}

}  // namespace

DestinationFolder::~DestinationFolder()
{
    if (fd >= 0)
        ::close(fd);
}

DestinationFolder::DestinationFolder(DestinationFolder&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path))
{
}

DestinationFolder& DestinationFolder::operator=(DestinationFolder&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
    }
    return *this;
}

DestinationFolder OpenDestinationFolder(const QString& root, const QString& below, bool make)
{
    const QByteArray rootBytes = PathBytes(root);
    const bool absolute = rootBytes.startsWith('/');
    int start = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        Fail(QStringLiteral("Couldn't open folder %1").arg(ReadablePath(root)), errno);
    std::deque<QByteArray> rootParts;
    SplitInto(rootBytes, rootParts, false);
    const int rootFd = WalkFolders(start, rootParts, true, make, absolute ? QStringLiteral("/") : QString());
    std::deque<QByteArray> belowParts;
    SplitInto(PathBytes(below), belowParts, false);
    QString shownRoot = root;
    while (shownRoot.size() > 1 && shownRoot.endsWith(u'/'))
        shownRoot.chop(1);
    const int fd = WalkFolders(rootFd, belowParts, false, make, shownRoot);
    QString path = shownRoot;
    if (!below.isEmpty())
        path += (path.endsWith(u'/') ? QString() : QStringLiteral("/")) + below;
    return DestinationFolder(fd, path);
}

FileStatus StatusIn(const DestinationFolder& folder, const QByteArray& name, bool& isLink)
{
    isLink = false;
    struct stat st {};
    if (::fstatat(folder.Handle(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return FileStatus{};
        const int error = errno;
        Fail(QStringLiteral("Couldn't read %1/%2").arg(ReadablePath(folder.Path()), ReadablePath(PathFromBytes(name))),
             error);
    }
    if (S_ISREG(st.st_mode))
        return FileStatus{FileKind::File, qint64(st.st_size),
                          FileTimeNs(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (S_ISDIR(st.st_mode))
        return FileStatus{FileKind::Folder, 0, 0};
    isLink = S_ISLNK(st.st_mode);
    return FileStatus{FileKind::Other, 0, 0};
}

RestoredFile::RestoredFile(const DestinationFolder& folder, const QByteArray& name, const QString& shownName,
                           bool ownerOnly, const QByteArray& tag)
    : dir(folder.Handle()), shown(shownName), finalName(name)
{
    static const QByteArray process = QByteArray::number(::getpid());
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = ".ferrilo-" + (tag.isEmpty() ? process : tag) + "-r"
            + QByteArray::number(TempCounter.fetch_add(1)) + ".tmp";
        fd = ::openat(dir, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        Fail(QStringLiteral("Couldn't create %1").arg(shown), errno);
}

RestoredFile::~RestoredFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!placed)
        ::unlinkat(dir, tempName.constData(), 0);
}

void RestoredFile::Write(const char* data, qint64 count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, data, static_cast<std::size_t>(count));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail(QStringLiteral("Couldn't write %1").arg(shown), errno);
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
    const QString what = QStringLiteral("Couldn't write %1").arg(shown);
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
        Fail(QStringLiteral("Couldn't set the file time of %1").arg(shown), errno);
    if (sync && ::fsync(fd) != 0)
        Fail(what, errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        Fail(what, errno);
    writtenDevice = quint64(written.st_dev);
    writtenInode = quint64(written.st_ino);
    writtenSize = qint64(written.st_size);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        Fail(what, errno);
}

bool RestoredFile::Settle(bool replace)
{
    const QString what = QStringLiteral("Couldn't write %1").arg(shown);
    // Whoever can write in the folder can swap the hidden name for something else: only the file
    // written here is put in place.
    struct stat hidden {};
    if (::fstatat(dir, tempName.constData(), &hidden, AT_SYMLINK_NOFOLLOW) != 0 || !IsWritten(hidden))
        Refuse(what, QStringLiteral("its new file was replaced while it was written"));

    if (replace) {
        // Only a file is replaced: a link or folder that took its place meanwhile stays.
        struct stat st {};
        if (::fstatat(dir, finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            Refuse(what, S_ISLNK(st.st_mode) ? QStringLiteral("a link is there, not followed")
                                             : QStringLiteral("something other than a file is there"));
        if (::renameat(dir, tempName.constData(), dir, finalName.constData()) != 0)
            Fail(what, errno);
        placed = true;
        CheckPlaced(what);
        return true;
    }
    // A hard link never replaces: whatever appeared at the destination meanwhile stays.
    if (::linkat(dir, tempName.constData(), dir, finalName.constData(), 0) == 0) {
        ::unlinkat(dir, tempName.constData(), 0);
        placed = true;
        CheckPlaced(what);
        return true;
    }
    const int error = errno;
    if (error == EEXIST)
        return false;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
        Fail(what, error);
    // A file system without hard links: look, then rename.
    struct stat st {};
    if (::fstatat(dir, finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (::renameat(dir, tempName.constData(), dir, finalName.constData()) != 0)
        Fail(what, errno);
    placed = true;
    CheckPlaced(what);
    return true;
}

void RestoredFile::CheckPlaced(const QString& what)
{
    // The hidden name can still be swapped between the look above and the rename: what now holds
    // the final name must be the file written here, or the restore of this file failed.
    struct stat st {};
    if (::fstatat(dir, finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsWritten(st))
        Refuse(what, QStringLiteral("its new file was replaced while it was written"));
}

bool RestoredFile::IsWritten(const struct stat& st) const
{
    // The file is closed by now, so its inode number alone could already be another's: a file
    // swapped in must also be a plain file of the size written.
    return S_ISREG(st.st_mode) && quint64(st.st_dev) == writtenDevice && quint64(st.st_ino) == writtenInode
        && qint64(st.st_size) == writtenSize;
}

bool PlaceLink(const DestinationFolder& folder, const QByteArray& name, const QByteArray& target, bool replace,
               const QString& shown, const QByteArray& tag)
{
    const QString what = QStringLiteral("Couldn't restore %1").arg(shown);
    const int dir = folder.Handle();
    if (!replace) {
        if (::symlinkat(target.constData(), dir, name.constData()) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        Fail(what, errno);
    }
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)
        && !S_ISLNK(st.st_mode))
        Refuse(what, QStringLiteral("something other than a file is there"));
    const QByteArray temp = ".ferrilo-" + (tag.isEmpty() ? QByteArray::number(::getpid()) : tag) + "-r"
        + QByteArray::number(TempCounter.fetch_add(1)) + ".tmp";
    if (::symlinkat(target.constData(), dir, temp.constData()) != 0)
        Fail(what, errno);
    if (::renameat(dir, temp.constData(), dir, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(dir, temp.constData(), 0);
        Fail(what, error);
    }
    return true;
}

void SyncDestinations(const std::vector<const DestinationFolder*>& folders)
{
    std::set<dev_t> synced;
    for (const DestinationFolder* folder : folders) {
        struct stat st {};
        if (::fstat(folder->Handle(), &st) != 0)
            Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(folder->Path())), errno);
        if (!synced.insert(st.st_dev).second)
            continue;
        // The folder may be open for lookups only; syncfs needs it open for reading.
        const int fd = ::openat(folder->Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            Fail(QStringLiteral("Couldn't write %1 to disk").arg(ReadablePath(folder->Path())), error);
        }
        ::close(fd);
    }
}
