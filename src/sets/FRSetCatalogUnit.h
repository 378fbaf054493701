// Where set files and the settings file live (beside the program, or in the user's config folder),
// loading every set at start, and the settings file with its one key, the temp path.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QString>
#include <memory>
#include <vector>

inline constexpr int MaxSets = 255;

// True when sets and the settings file live beside the program file (portable use): its folder is
// writable and it is not an installed program (InstalledDataFolder). Otherwise they live in the
// user's config folder (UserConfigFolder) and the temp path defaults to the user's cache folder.
bool SetsBesideProgram(const QString& programFile);
// The folder of the program file, without a trailing separator unless it is the root; or the user's
// config folder when the sets do not live beside the program.
QString SetFolder(const QString& programFile);
// The program file's name with its extension replaced by ".ini" (added when it has none), in the
// folder of the program file or, when the sets do not live there, in the user's config folder.
QString SettingsFilePath(const QString& programFile);
// The temp path when the settings file names none: SetFolder beside the program, else the user's
// cache folder.
QString DefaultTempPath(const QString& programFile);
// Makes the set folder, and the default temp folder, when they are the user's own folders and
// missing (owner-only). Raises Error naming the folder that cannot be made.
void MakeSetFolders(const QString& programFile);
// True when a set name, given ".ini", addresses a file in the set folder itself: not "." or "..",
// no path separator (on Windows no ':' either), no NUL.
bool IsPlainFileName(const QString& name);
// SetFolder + separator + name + ".ini". Raises Error naming the set when the name holds a path
// separator or is "." or "..", so no set file is ever addressed outside the set folder, and when the
// file would be the settings file.
QString SetFilePath(const QString& programFile, const QString& name);

// Reads the temp path (default SetFolder) from the settings file.
AppData LoadSettings(const QString& programFile);
// Writes the temp path into the settings file, touching nothing else in it. Raises Error on failure.
void SaveSettings(const QString& programFile, const AppData& settings);

// Every set file of the set folder, at most MaxSets, in the order the folder listing returns them.
// A file whose "name" is absent or "0" is no set file.
std::vector<SetData> LoadAllSets(const QString& programFile);

// True when two set names address the same set file: compared as the file system compares file
// names (case-sensitive on Linux, without regard to case on Windows and macOS).
bool SameSetName(const QString& a, const QString& b);

inline const SetData& ListedSet(const SetData& set) { return set; }
inline const SetData& ListedSet(const SetData* set) { return *set; }
inline const SetData& ListedSet(const std::unique_ptr<SetData>& set) { return *set; }

// True when a set of sets other than the one at index (-1: none) bears name. sets is any range of
// SetData, SetData pointers or std::unique_ptr<SetData>.
template <typename Sets>
bool NameBorneByOtherSet(const Sets& sets, int index, const QString& name)
{
    int i = 0;
    for (const auto& set : sets) {
        if (i != index && SameSetName(ListedSet(set).Name, name))
            return true;
        ++i;
    }
    return false;
}
