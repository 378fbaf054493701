// The command line's "-set=", "-verify=" and "-restore=" arguments: which sets an unattended start is
// asked to back up, verify or restore, "-to=", the folder a restore goes to, and "-select=" and
// "-notice=", with which a click on a failure notice opens the window on a set.
#pragma once

#include <QList>
#include <QStringList>
#include <optional>

// The set names that arguments (the program first, as QCoreApplication gives them) carry, in their
// order. An argument counts when it holds "-set=" (case-sensitive) anywhere; its name is the rest
// after the first "-set=", without leading and trailing blanks and control characters. Names may be
// empty; an argument without "-set=" gives nothing.
QStringList SetArgumentNames(const QStringList& arguments);

// What an unattended start is asked to do with one set.
struct SetCommand {
    enum Kind { Backup, Verify, Restore };
    Kind Command = Backup;
    QString Name;

    bool operator==(const SetCommand&) const = default;
};

// The "-set=", "-verify=" and "-restore=" arguments in their order, each read by the rules of "-set=";
// an argument holding several of them counts as the one that stands first in it.
QList<SetCommand> SetCommands(const QStringList& arguments);

// The folder of the last argument holding "-to=", read as a set name is; empty when there is none.
QString RestoreFolderArgument(const QStringList& arguments);

// The text of the last argument beginning with "-at=" (the point in time of a restore); empty when none.
QString PointInTimeArgument(const QStringList& arguments);

// The set of the last argument that starts with "-select=" (taken as it stands); empty when none.
QString SelectArgument(const QStringList& arguments);

// The arguments of the process that waits for a click on the failure notice noticeId about set name.
QStringList NoticeWatchArguments(uint noticeId, const QString& name);
// The notice a start with exactly "-notice=ID -select=NAME" is to wait for; nothing for any other
// command line.
std::optional<uint> NoticeToWatch(const QStringList& arguments);
