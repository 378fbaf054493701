#include "platform/PathText.h"

QString ToNativeSeparators(const QString& path)
{
    QString result = path;
    if (PathSeparator != u'/')
        result.replace(u'/', PathSeparator);
    return result;
}

static qsizetype LastSplitPoint(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == PathSeparator || path[i] == u':')
            return i;
    }
    return -1;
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
