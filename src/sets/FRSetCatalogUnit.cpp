/*
 * Derives from the program file's path where set files and settings live, then turns set names
 * into file paths and files into SetData records. SetsBesideProgram makes the choice between the
 * program's folder and the user's own folders. The path functions and MakeSetFolders ask it again
 * on each call, so nothing is cached and the answer follows the folder's current write permission.
 * SetFilePath guards the way from name to file by throwing Error, while LoadAllSets goes from
 * files to sets and passes over an ini file that holds no set.
 */
#include "sets/FRSetCatalogUnit.h"

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/PathText.h"
#include "platform/ProgramPlaces.h"
#include "sets/FRSetFileUnit.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

const QString SettingsSection = QStringLiteral("options");
const QString TempPathKey = QStringLiteral("temppath");
const QString IniExtension = QStringLiteral(".ini");

// Joins folder and name with one separator, also when the folder is the root or not given.
QString InFolder(const QString& folder, const QString& name)
{
    // An empty folder yields the bare name, which is relative to the current folder; the root "/"
    // yields "/a.ini" rather than "//a.ini".
    if (folder.isEmpty() || folder.endsWith(PathSeparator))
        return folder + name;
    return folder + PathSeparator + name;
}

} // namespace

bool IsPlainFileName(const QString& name)
{
    // Windows accepts '/' beside its own separator, so both are tested.
    if (name == u"." || name == u".." || name.contains(u'/') || name.contains(PathSeparator)
        || name.contains(QChar(0)))
        return false;
#ifdef Q_OS_WIN
    // "C:x" is relative to the current folder of drive C, "x:y" a stream of file x.
    if (name.contains(u':'))
        return false;
#endif
    return true;
}

bool SetsBesideProgram(const QString& programFile)
{
    // Tested before write permission: an installed program uses the user's folders even when its
    // own folder is writable.
    if (!InstalledDataFolder(programFile).isEmpty())
        return false;
    const QString folder = FolderPart(programFile);
    // A program file given without a folder lies in the current one; an empty path would never
    // count as a folder.
    const QFileInfo info(folder.isEmpty() ? QStringLiteral(".") : folder);
    return info.isDir() && info.isWritable();
}

QString SetFolder(const QString& programFile)
{
    return SetsBesideProgram(programFile) ? FolderPart(programFile) : UserConfigFolder();
}

QString SettingsFilePath(const QString& programFile)
{
    const QString name = NamePart(programFile);
    // The last dot counts, and not one at the start: "tool.exe" gives "tool.ini", "a.b.exe" gives
    // "a.b.ini", and ".tool" gives ".tool.ini".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    if (!SetsBesideProgram(programFile))
        return InFolder(UserConfigFolder(), base + IniExtension);
    return programFile.left(programFile.size() - name.size()) + base + IniExtension;
}

QString DefaultTempPath(const QString& programFile)
{
    return SetsBesideProgram(programFile) ? FolderPart(programFile) : UserCacheFolder();
}

void MakeSetFolders(const QString& programFile)
{
    if (SetsBesideProgram(programFile))
        return;
    for (const QString& folder : {UserConfigFolder(), UserCacheFolder()})
        if (!MakeOwnFolder(folder))
            throw Error(QStringLiteral("Cannot make the folder %1").arg(folder));
}

QString SetFilePath(const QString& programFile, const QString& name)
{
    if (!IsPlainFileName(name))
        throw Error(QStringLiteral("No set file can bear the name of the set \"%1\": it is not a plain file name")
                        .arg(name));
    const QString path = InFolder(SetFolder(programFile), name + IniExtension);
    // Saving or deleting such a set would replace or delete the settings.
    const QString settings = SettingsFilePath(programFile);
    // For a program "/x/tool" with its sets beside it the settings are "/x/tool.ini", so a set
    // named "tool" is refused.
    if (FolderPart(path) == FolderPart(settings) && SameSetName(NamePart(path), NamePart(settings)))
        throw Error(QStringLiteral("No set file can bear the name of the set \"%1\": its file would be the "
                                   "settings file %2")
                        .arg(name, settings));
    return path;
}

AppData LoadSettings(const QString& programFile)
{
    const IniFile file(SettingsFilePath(programFile));
    AppData settings;
    settings.TempPath = ToNativeSeparators(file.ReadString(SettingsSection, TempPathKey, DefaultTempPath(programFile)));
    return settings;
}

void SaveSettings(const QString& programFile, const AppData& settings)
{
    IniFile file(SettingsFilePath(programFile));
    file.WriteString(SettingsSection, TempPathKey, settings.TempPath);
    file.Save();
}

std::vector<SetData> LoadAllSets(const QString& programFile)
{
    std::vector<SetData> sets;
    const QString folder = SetFolder(programFile);
#ifdef Q_OS_WIN
    const QDir::Filters caseRule = {};
#else
    // Qt matches name filters without regard to case unless told otherwise; here only a lower-case
    // ".ini", as SetFilePath builds it, is to match.
    const QDir::Filters caseRule = QDir::CaseSensitive;
#endif
    // Hidden files count because a set named ".work" is stored as ".work.ini", which a plain
    // listing leaves out on Unix.
    QDirIterator entries(folder, {QStringLiteral("*") + IniExtension},
                         QDir::Files | QDir::Hidden | QDir::System | caseRule);
    // The limit counts sets accepted so far, so other ini files in the folder use up no places.
    while (entries.hasNext() && static_cast<int>(sets.size()) < MaxSets) {
        entries.next();
        const IniFile file(InFolder(folder, entries.fileName()));
        // This also drops the settings file, whose key lies in another section.
        if (file.ReadString(QStringLiteral("setoptions"), QStringLiteral("name"), QStringLiteral("0"))
            == u"0")
            continue;
        SetData set;
        ReadSetFile(file, set);
        set.OutOfDate = 0;
        sets.push_back(std::move(set));
    }
    return sets;
}

bool SameSetName(const QString& a, const QString& b)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}
