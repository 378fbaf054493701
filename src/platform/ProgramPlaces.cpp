/*
 * Works out the program's data, settings and cache folders from its own location, the environment
 * and the home folder, and creates folders on request. The lookups only form or test paths;
 * nothing is made on disk until MakeOwnFolder is called.
 */
#include "platform/ProgramPlaces.h"

#include "platform/PathText.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString ProgramDataName = QStringLiteral("ferrilo");

// The XDG rule: a variable that is unset, empty or relative is ignored in favour of the default.
QString BaseFolder(const char* variable, const QString& underHome)
{
    const QString given = qEnvironmentVariable(variable);
    if (!given.isEmpty() && QDir::isAbsolutePath(given))
        return QDir::cleanPath(given);
    return QDir::cleanPath(QDir::homePath() + u'/' + underHome);
}

}  // namespace

QString InstalledDataFolder(const QString& programFile)
{
    const QFileInfo folder(FolderPart(programFile));
    // For /opt/x/bin/prog the folder is /opt/x/bin and the result /opt/x/share/ferrilo, given only
    // if it exists. A bare program name has no folder part and ends here.
    if (folder.fileName() != u"bin")
        return QString();
    const QString data = ToNativeSeparators(QDir::cleanPath(folder.absoluteFilePath() + QStringLiteral("/../share/") +
                                                            ProgramDataName));
    return QFileInfo(data).isDir() ? data : QString();
}

QString UserConfigFolder()
{
    return ToNativeSeparators(BaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + u'/' + ProgramDataName);
}

QString UserCacheFolder()
{
    return ToNativeSeparators(BaseFolder("XDG_CACHE_HOME", QStringLiteral(".cache")) + u'/' + ProgramDataName);
}

bool MakeOwnFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = FolderPart(folder);
    // mkdir makes one level only, so parents come first. The recursion stops at an existing
    // folder, at an empty parent, or at a root, which is its own parent.
    if (!parent.isEmpty() && parent != folder && !MakeOwnFolder(parent))
        return false;
    QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QFileInfo(folder).isDir();
}
