#include "engine/TargetPath.h"

#include "history/BackupStamp.h"
#include "platform/FileServices.h"
#include "platform/PathText.h"

QString TargetNameOf(const QString& setName, bool timestamp, double lastRun)
{
    // The history reads this stamp back from the name: one text for both.
    return timestamp ? setName + u'_' + StampText(lastRun) : setName;
}

QString ItemBaseDir(const QString& itemPath, int attributes)
{
    return (attributes & FileAttrDirectory) ? itemPath : FolderPart(itemPath);
}

qsizetype RelativeCut(const QString& baseDir)
{
    return baseDir.lastIndexOf(PathSeparator) + 1;
}

static QString WithoutLeadingSeparators(const QString& path, qsizetype from)
{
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
