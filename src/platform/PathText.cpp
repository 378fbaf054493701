#include "platform/PathText.h"

QString ToNativeSeparators(const QString& path)
{
    QString result = path;
    if (PathSeparator != u'/')
        result.replace(u'/', PathSeparator);
    return result;
}

// A ':' splits a path only as the colon of a drive ("C:"); elsewhere it is part of a name, as it may
// be on POSIX systems.
static qsizetype LastSplitPoint(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == PathSeparator)
            return i;
    }
    return HasDrive(path) ? 1 : -1;
}

bool HasDrive(const QString& path)
{
    return path.size() >= 2 && path[1] == u':' && path[0].unicode() < 128 && path[0].isLetter();
}

QString FolderPart(const QString& path)
{
    const qsizetype at = LastSplitPoint(path);
    if (at < 0)
        return QString();
    if (path[at] == PathSeparator && (at == 0 || path[at - 1] == u':' || path[at - 1] == PathSeparator))
        return path.left(at + 1);
    return path.left(at);
}

QString NamePart(const QString& path)
{
    return path.mid(LastSplitPoint(path) + 1);
}
