// Where an installed program finds its own files, and the user's folders for settings and cache
// (the XDG base directories) that an installed program keeps its sets and temp files in.
#pragma once

#include <QString>

// <prefix>/share/ferrilo when the program lies in <prefix>/bin beside it (an installed program);
// empty otherwise.
QString InstalledDataFolder(const QString& programFile);

// $XDG_CONFIG_HOME/ferrilo, or ~/.config/ferrilo when the variable is unset or not absolute.
QString UserConfigFolder();
// $XDG_CACHE_HOME/ferrilo, or ~/.cache/ferrilo likewise.
QString UserCacheFolder();

// Makes folder and its missing parents; the folders made are owner-only. False when it is not a
// folder afterwards.
bool MakeOwnFolder(const QString& folder);
