#include "platform/OwnerOnlyFile.h"

#include "platform/PathBytes.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakeOwnerOnlyFolder(const QString& folder)
{
    if (QDir(folder).exists())
        return true;
    const QString parent = QDir::cleanPath(folder + QStringLiteral("/.."));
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
