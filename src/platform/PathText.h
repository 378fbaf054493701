// Path texts: the one platform separator and the small operations that form and split paths.
#pragma once

#include <QChar>
#include <QString>

#ifdef Q_OS_WIN
inline constexpr QChar PathSeparator = u'\\';
#else
inline constexpr QChar PathSeparator = u'/';
#endif

// Turns every '/' into the platform separator (on Linux the text comes back unchanged).
QString ToNativeSeparators(const QString& path);

// True when path begins with a drive ("C:").
bool HasDrive(const QString& path);

// The folder part of a path: everything before its last separator or its drive's ':'. The separator
// is kept when it is the root itself or follows a ':' or another separator ("/x" gives "/", "C:\x" gives "C:\").
QString FolderPart(const QString& path);

// The bare name of a path: the text after its last separator or its drive's ':'.
QString NamePart(const QString& path);
