/*
 * Reads the program's own switches out of its argument list, and writes the pair that starts a
 * notice watcher. The readers that loop over the list start at 1, because entry 0 is the program.
 * The set commands and the restore folder are found anywhere inside an argument, while "-at=",
 * "-select=" and "-notice=" must stand at its beginning. Where a single value is wanted, the last
 * matching argument wins.
 */
#include "ui/SetArguments.h"

namespace {

const QString SetSwitch = QStringLiteral("-set=");
const QString VerifySwitch = QStringLiteral("-verify=");
const QString RestoreSwitch = QStringLiteral("-restore=");
const QString ToSwitch = QStringLiteral("-to=");
const QString SelectSwitch = QStringLiteral("-select=");
const QString NoticeSwitch = QStringLiteral("-notice=");

bool IsBlankOrControl(QChar c)
{
    // The first test covers the space and the controls below it, the category adds U+007F to
    // U+009F, and isSpace adds blanks such as the no-break space.
    return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace();
}

QString TrimmedName(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    // For text of blanks alone first has already reached last, so this loop does not run and the
    // result is empty.
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

}  // namespace

QStringList SetArgumentNames(const QStringList& arguments)
{
    QStringList names;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const qsizetype at = arguments[i].indexOf(SetSwitch, 0, Qt::CaseSensitive);
        if (at >= 0)
            names.append(TrimmedName(arguments[i].mid(at + SetSwitch.size())));
    }
    return names;
}

QList<SetCommand> SetCommands(const QStringList& arguments)
{
    const struct {
        const QString& Switch;
        SetCommand::Kind Kind;
    } switches[] = {{SetSwitch, SetCommand::Backup}, {VerifySwitch, SetCommand::Verify},
                    {RestoreSwitch, SetCommand::Restore}};
    QList<SetCommand> commands;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        qsizetype first = -1;
        SetCommand command;
        qsizetype length = 0;
        for (const auto& option : switches) {
            const qsizetype at = arguments[i].indexOf(option.Switch, 0, Qt::CaseSensitive);
            // The leftmost switch decides: in "-verify=a-set=b" they stand at 0 and 9, so this is
            // a Verify of the set "a-set=b".
            if (at >= 0 && (first < 0 || at < first)) {
                first = at;
                command.Command = option.Kind;
                length = option.Switch.size();
            }
        }
        if (first < 0)
            continue;
        command.Name = TrimmedName(arguments[i].mid(first + length));
        commands.append(command);
    }
    return commands;
}

QString RestoreFolderArgument(const QStringList& arguments)
{
    QString folder;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const qsizetype at = arguments[i].indexOf(ToSwitch, 0, Qt::CaseSensitive);
        // A later "-to=" replaces an earlier one even when its folder is empty.
        if (at >= 0)
            folder = TrimmedName(arguments[i].mid(at + ToSwitch.size()));
    }
    return folder;
}

QString SelectArgument(const QStringList& arguments)
{
    QString name;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(SelectSwitch))
            name = arguments[i].mid(SelectSwitch.size());
    // Not trimmed, so a name written by NoticeWatchArguments comes back unchanged, outer blanks
    // included.
    return name;
}

QStringList NoticeWatchArguments(uint noticeId, const QString& name)
{
    return {NoticeSwitch + QString::number(noticeId), SelectSwitch + name};
}

std::optional<uint> NoticeToWatch(const QStringList& arguments)
{
    // Three entries are the program and the two from NoticeWatchArguments, in that order:
    // "-notice=7" and "-select=Home" give 7.
    if (arguments.size() != 3 || !arguments[1].startsWith(NoticeSwitch) || !arguments[2].startsWith(SelectSwitch))
        return std::nullopt;
    return arguments[1].mid(NoticeSwitch.size()).toUInt();
}

QString PointInTimeArgument(const QStringList& arguments)
{
    const QString atSwitch = QStringLiteral("-at=");
    QString when;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(atSwitch))
            when = TrimmedName(arguments[i].mid(atSwitch.size()));
    return when;
}
