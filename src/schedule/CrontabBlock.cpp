/*
 * Reads and rewrites the part of a crontab between two marker lines, text in and text out.
 * SplitBlock divides the lines into those before, inside and after the markers; SchedulesInCrontab
 * and CrontabWithLine work on the inside and recognise a set's line through ParseLine. ParseLine
 * has to read back what CrontabLine writes, so the quoting in CrontabWord, the '%' step in
 * CommandForShell and the forms known to ScheduleOfFields must change together.
 */
#include "schedule/CrontabBlock.h"

#include "platform/CommandWords.h"
#include "platform/Error.h"

#include <QStringList>

namespace {

struct Block {
    QStringList Before;
    QStringList Lines;  // inside the markers
    QStringList After;
    bool Found = false;
};

Block SplitBlock(const QString& crontab)
{
    Block block;
    QStringList lines = crontab.split(u'\n');
    // The text's last line end gives an empty last piece; kept, it would add a blank line at each
    // rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // The state only goes forward: a second begin marker after the block is an ordinary line of
    // After, and without an end marker everything up to the end of the text counts as inside.
    int state = 0;  // 0 before, 1 inside, 2 after
    for (const QString& line : lines) {
        if (state == 0 && line.trimmed() == CrontabBlockBegin) {
            state = 1;
            block.Found = true;
        } else if (state == 1 && line.trimmed() == CrontabBlockEnd) {
            state = 2;
        } else {
            (state == 0 ? block.Before : state == 1 ? block.Lines : block.After).append(line);
        }
    }
    return block;
}

// Cron's own step before the shell sees the command: "\%" is a '%', a bare '%' ends the command.
QString CommandForShell(const QString& command)
{
    QString text;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (command[i] == u'\\' && i + 1 < command.size() && command[i + 1] == u'%') {
            text += u'%';
            ++i;
        } else if (command[i] == u'%') {
            break;
        } else {
            text += command[i];
        }
    }
    return text;
}

// A plain number within [low, high], or -1.
int Number(const QString& field, int low, int high)
{
    bool ok = false;
    const int value = field.toInt(&ok);
    // toInt() accepts a leading '+', so that is refused separately.
    return ok && value >= low && value <= high && !field.startsWith(u'+') ? value : -1;
}

// Cron's day-of-week field (0 or 7 Sunday, lists and ranges of numbers) as day bits; 0 if not one.
int CronDays(const QString& field)
{
    int days = 0;
    for (const QString& part : field.split(u',')) {
        // A single number is a range of one. "5-7" sets bits 4, 5 and 6; "6-1" runs backwards and
        // makes the whole field unreadable.
        const QStringList range = part.split(u'-');
        const int first = Number(range.value(0), 0, 7);
        const int last = range.size() == 2 ? Number(range[1], 0, 7) : first;
        if (range.size() > 2 || first < 0 || last < first)
            return 0;
        for (int day = first; day <= last; ++day)
            days |= 1 << ((day + 6) % 7);  // Monday is bit 0, Sunday (0 or 7) bit 6
    }
    return days;
}

Schedule ScheduleOfFields(const QStringList& fields)
{
    Schedule schedule;
    schedule.Minute = Number(fields[0], 0, 59);
    const bool everyDay = fields[2] == u'*' && fields[3] == u'*';
    if (schedule.Minute >= 0 && everyDay && fields[1].startsWith(QStringLiteral("*/")) && fields[4] == u'*') {
        schedule.What = Schedule::Hourly;
        schedule.Hours = Number(fields[1].mid(2), 1, 23);
    } else if (schedule.Minute >= 0 && everyDay && (schedule.Hour = Number(fields[1], 0, 23)) >= 0) {
        // A field that names all seven days, such as "1-7", becomes Daily just as '*' does. One
        // that cannot be read gives no days, which fails IsValid.
        schedule.Days = fields[4] == u'*' ? AllDays : CronDays(fields[4]);
        schedule.What = schedule.Days == AllDays ? Schedule::Daily : Schedule::Weekdays;
        if (schedule.What == Schedule::Daily)
            schedule.Days = 0;
    }
    // What fits neither form is kept as Other with its five fields as text, so it can be shown
    // without being understood.
    if (schedule.What == Schedule::Off || !IsValid(schedule)) {
        schedule = Schedule();
        schedule.What = Schedule::Other;
        schedule.Text = fields.join(u' ');
    }
    return schedule;
}

// The set a line of the block runs and its schedule; an empty name when the line runs no set.
std::pair<QString, Schedule> ParseLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return {};
    QStringList fields;
    qsizetype at = 0;
    // The fields are cut by hand so that the position where the command begins is known
    // afterwards.
    while (fields.size() < 5) {
        while (at < trimmed.size() && trimmed[at].isSpace())
            ++at;
        const qsizetype start = at;
        while (at < trimmed.size() && !trimmed[at].isSpace())
            ++at;
        if (start == at)
            return {};
        fields.append(trimmed.mid(start, at - start));
    }
    // The '%' step comes before the split into words, as cron takes it before the shell sees the
    // line.
    for (const QString& word : CommandWords(CommandForShell(trimmed.mid(at).trimmed())).value_or(QStringList())) {
        if (word.startsWith(QStringLiteral("-set=")))
            return {word.mid(5), ScheduleOfFields(fields)};
    }
    return {};
}

}  // namespace

QString CrontabWord(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw Error(QStringLiteral("\"%1\" holds a line break or another control character, which a "
                                       "crontab line cannot carry.")
                            .arg(QString(text).replace(c, u'?')));
    // The text it's 5% becomes 'it'\''s 5\%': the quotes are closed, an escaped quote is added and
    // they are opened again.
    QString word = text;
    word.replace(u'\'', QStringLiteral("'\\''"));
    word.replace(u'%', QStringLiteral("\\%"));
    return u'\'' + word + u'\'';
}

QString CrontabLine(const QString& program, const QString& setName, const Schedule& schedule)
{
    QString timing;
    switch (schedule.What) {
    case Schedule::Daily:
        timing = QStringLiteral("%1 %2 * * *").arg(schedule.Minute).arg(schedule.Hour);
        break;
    case Schedule::Weekdays: {
        QStringList days;
        // Bit 0 is Monday, cron's 1, and bit 6 is Sunday, written as 7; bits 0 and 2 give "1,3".
        for (int day = 0; day < 7; ++day)
            if ((schedule.Days >> day) & 1)
                days.append(QString::number((day + 1) % 7 == 0 ? 7 : day + 1));
        timing = QStringLiteral("%1 %2 * * %3").arg(schedule.Minute).arg(schedule.Hour).arg(days.join(u','));
        break;
    }
    case Schedule::Hourly:
        timing = QStringLiteral("%1 */%2 * * *").arg(schedule.Minute).arg(schedule.Hours);
        break;
    default:
        throw Error(QStringLiteral("This schedule cannot be installed."));
    }
    // -set= is quoted together with the name, so a name with blanks stays one word.
    return timing + u' ' + CrontabWord(program) + u' ' + CrontabWord(QStringLiteral("-set=") + setName);
}

std::map<QString, Schedule> SchedulesInCrontab(const QString& crontab)
{
    std::map<QString, Schedule> schedules;
    for (const QString& line : SplitBlock(crontab).Lines) {
        auto [name, schedule] = ParseLine(line);
        // The first line of a set counts, the same one whose place CrontabWithLine keeps.
        if (!name.isEmpty() && !schedules.count(name))
            schedules[name] = schedule;
    }
    return schedules;
}

QString CrontabWithLine(const QString& crontab, const QString& setName, const QString& line)
{
    Block block = SplitBlock(crontab);
    QStringList lines;
    bool placed = false;
    for (const QString& old : block.Lines) {
        // Comments and blank lines have an empty name, so they stay for any non-empty setName.
        // Further lines of setName are dropped, which leaves one at most.
        if (ParseLine(old).first != setName) {
            lines.append(old);
        } else if (!placed && !line.isEmpty()) {
            lines.append(line);  // in the place of the old one
            placed = true;
        }
    }
    if (!placed && !line.isEmpty())
        lines.append(line);
    QStringList all = block.Before;
    if (!lines.isEmpty())
        all << CrontabBlockBegin << lines << CrontabBlockEnd;
    all += block.After;
    // When nothing is left the result is an empty text, not a single blank line.
    return all.isEmpty() ? QString() : all.join(u'\n') + u'\n';
}
