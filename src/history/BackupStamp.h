// The timestamp in a backup's name: the set's last-run time in the locale's short date and long
// time, every character that is not an ASCII letter or digit turned into "_" (Docs_13_Dec_2026_15_39_00).
#pragma once

#include <QString>
#include <optional>

// The stamp text of a time as a run puts it into the target name (the engine's target names use it).
QString StampText(double days);

// The time a stamp text stands for, read by the locale's formats; nothing when the text is no stamp
// of this locale (a stamp written under another locale, or a hand-made name).
std::optional<double> StampTime(const QString& stamp);

// The stamp of name, a target name of the set called setName ("<setName>_<stamp>", ".zip" left off);
// empty for the bare set name or another name.
QString StampOfName(const QString& name, const QString& setName);
