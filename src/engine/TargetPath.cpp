/*
 * Builds names and relative paths by string work alone, without touching the disk. An item's base
 * folder gives a cut length, which RelPathPart then applies to the file paths below it;
 * FullPathPart needs no cut.
 */
#include "engine/TargetPath.h"

#include "platform/DateTimeText.h"
#include "platform/FileServices.h"
#include "platform/PathText.h"

QString TargetNameOf(const QString& setName, bool timestamp, double lastRun)
{
    if (!timestamp)
        return setName;
    QString stamp = DateTimeToText(lastRun);
    for (QChar& c : stamp) {
        const char16_t u = c.unicode();
        const bool asciiLetterOrDigit = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9');
        if (!asciiLetterOrDigit)
            c = u'_';
    }
    return setName + u'_' + stamp;
}

QString ItemBaseDir(const QString& itemPath, int attributes)
{
    return (attributes & FileAttrDirectory) ? itemPath : FolderPart(itemPath);
}

qsizetype RelativeCut(const QString& baseDir)
{
    // With '/' as separator, "/home/docs" gives 6, so "/home/docs/a" becomes "docs/a". Without a
    // separator, lastIndexOf returns -1 and the cut is 0.
    return baseDir.lastIndexOf(PathSeparator) + 1;
}

static QString WithoutLeadingSeparators(const QString& path, qsizetype from)
{
    // A start at or past the end skips the loop, and mid returns an empty string.
    while (from < path.size() && path[from] == PathSeparator)
        ++from;
    return path.mid(from);
}

QString RelPathPart(const QString& path, qsizetype cut)
{
    return WithoutLeadingSeparators(path, cut);
}

QString FullPathPart(const QString& path)
{
    if (!HasDrive(path))
        return WithoutLeadingSeparators(path, 0);
    QString part = path;
    part[1] = u'~';
    return part;
}
