/*
 * Matches names in a target to a set, and turns a target error while listing into an empty result
 * with an optional reason.
 */
#include "restore/BackupList.h"

#include "restore/StoreBackups.h"

#include <algorithm>

namespace {

bool IsTimestampText(const QString& text)
{
    if (text.isEmpty() || !text.front().isDigit() || !text.back().isDigit())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'_' || (c.unicode() < 0x80 && c.isLetterOrNumber());
    });
}

}  // namespace

bool IsTargetNameOf(const QString& name, const QString& setName)
{
    if (name == setName)
        return true;
    // For a set "docs", "docs_2024_1" leaves "2024_1" and matches, while "docs_old" does not,
    // because "old" neither begins nor ends with a digit.
    const QString prefix = setName + u'_';
    return name.startsWith(prefix) && IsTimestampText(name.mid(prefix.size()));
}

QString BackupName(const BackupInfo& backup)
{
    return backup.Name;
}

std::vector<BackupInfo> ListBackups(const SetData& set, QString* problem)
{
    if (set.TargetPath.isEmpty())
        return {};
    try {
        return StoreBackupSource(set).Backups();
    } catch (const TargetError& error) {
        if (problem)
            *problem = error.Message();
        return {};
    }
}
