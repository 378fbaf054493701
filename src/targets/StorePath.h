// Paths inside a store, always '/'-separated whatever the system: below a target's base, or whole
// paths on a server.
#pragma once

#include <QString>

// folder and name with one '/' between them; either may be empty.
inline QString Joined(const QString& folder, const QString& name)
{
    if (name.isEmpty())
        return folder;
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The folder that holds path: "" for a name alone, "/" for a name at the root.
inline QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash == 0)
        return QStringLiteral("/");
    return slash < 0 ? QString() : path.left(slash);
}

// The last name of path.
inline QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
