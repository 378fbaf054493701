/*
 * Creates folders and files with owner-only modes, and checks a file's type and mode before
 * reading it. The functions share no state and report failure through their return values. What
 * already exists keeps its mode.
 */
#include "platform/OwnerOnlyFile.h"

#include "platform/PathBytes.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakeOwnerOnlyFolder(const QString& folder)
{
    if (QDir(folder).exists())
        return true;
    const QString parent = QDir::cleanPath(folder + QStringLiteral("/.."));
    // mkdir makes one level only, so missing parents are made first, outermost first.
    if (parent != folder && !MakeOwnerOnlyFolder(parent))
        return false;
    return ::mkdir(PathBytes(folder).constData(), 0700) == 0 || errno == EEXIST;
}

bool AppendOwnerOnly(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(PathBytes(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // write may take only part of the bytes, so the loop resumes at done; EINTR just retries.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    return ::close(fd) == 0 && done == bytes.size();
}

PrivateRead ReadPrivateFile(const QString& path, qsizetype maxBytes, QByteArray& text, QString& reason)
{
    // Non-blocking, so a FIFO put in the file's place cannot hang the run.
    const int fd = ::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return PrivateRead::CannotOpen;
    }
    // Checked on the open descriptor, so the file tested is the file read, even if path is renamed
    // meanwhile.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Any group or other bit refuses the file: 0640 & 077 leaves 040.
    const bool private_ = (st.st_mode & 077) == 0;
    if (regular && private_) {
        char buffer[4096];
        ssize_t got = 0;
        while (text.size() < maxBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, got);
    }
    ::close(fd);
    if (!regular)
        return PrivateRead::NotAFile;
    return private_ ? PrivateRead::Read : PrivateRead::OthersMayRead;
}
