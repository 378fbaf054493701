/*
 * Translates set names to unit names and schedules to unit texts, and both of them back again,
 * without touching files or running commands. UnitBaseName escapes a name and SetOfTimerFile
 * reverses it, accepting only what escapes to the same text again. TimerUnitText writes an
 * OnCalendar value that ScheduleOfTimer later reads through ScheduleOfCalendar. The two directions
 * must change together: a form that is written but not recognised would come back as Other.
 */
#include "schedule/SystemdUnits.h"

#include "platform/Error.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Scheduler::Installed lists files by a pattern that begins with this same text, so the two must
// stay alike.
const QString UnitPrefix = QStringLiteral("ferrilo-");
const QString TimerSuffix = QStringLiteral(".timer");
// systemd refuses unit names longer than this, suffix included.
constexpr int UnitNameMax = 255;
// The position is the bit number in Schedule::Days, so Monday must stay first.
const char* const DayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// '-' is not kept, because an unescaped '-' stands for '/'. The set "a/b" becomes "a-b" while
// "a-b" becomes "a\x2db", so the two never share a unit.
bool KeptAsIs(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || (c == '.' && !first);
}

// A text for Description=: one line, no specifiers, no line continuation.
QString DescriptionText(const QString& setName)
{
    // A line break in the name would start a new line in the unit file, and a backslash at the end
    // would join the next one, so both become '?'. A percent sign is doubled afterwards: "50%"
    // followed by a line break ends as "50%%?".
    QString text;
    for (QChar c : setName)
        text += (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\') ? QChar(u'?') : c;
    return text.replace(u'%', QStringLiteral("%%"));
}

QString Time(int hour, int minute)
{
    return QStringLiteral("%1:%2:00").arg(hour, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
}

int DayIndex(const QString& name)
{
    // Only the three-letter names match, in any case. A full name such as "Monday" gives -1, and
    // its timer is then read as Other.
    for (int day = 0; day < 7; ++day)
        if (name.compare(QLatin1String(DayNames[day]), Qt::CaseInsensitive) == 0)
            return day;
    return -1;
}

// "Mon,Wed" or "Mon..Fri" (and mixtures) as day bits; 0 when it is not such a list.
int DaysOfList(const QString& list)
{
    int days = 0;
    for (const QString& part : list.split(u',')) {
        // A single day is treated as a range that ends where it starts. "Mon..Wed,Fri" sets bits
        // 0, 1, 2 and 4, which is 23. "Fri..Mon" runs backwards (4 to 0) and makes the whole list
        // count as unreadable.
        const QStringList range = part.split(QStringLiteral(".."));
        const int first = DayIndex(range.value(0));
        const int last = range.size() == 2 ? DayIndex(range[1]) : first;
        if (range.size() > 2 || first < 0 || last < first)
            return 0;
        for (int day = first; day <= last; ++day)
            days |= 1 << day;
    }
    return days;
}

std::optional<Schedule> ScheduleOfCalendar(const QString& value)
{
    // Captures the day list, the hour or hour step, and the minute. The date part may be absent
    // and seconds may only be 00, so "Mon,Wed *-*-* 01:30:00" and "1:30" both match, while "daily"
    // does not.
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:([A-Za-z.,]+)\s+)?(?:\*-\*-\*\s+)?(\d{1,2}|0/\d{1,2}|\*/\d{1,2}):(\d{1,2})(?::00)?$)"));
    const QRegularExpressionMatch match = form.match(value.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    Schedule schedule;
    schedule.Minute = match.captured(3).toInt();
    const QString hour = match.captured(2);
    if (hour.contains(u'/')) {
        // An hourly schedule has no place for days. Accepting "Mon 0/4:15" would silently drop the
        // Monday.
        if (!match.captured(1).isEmpty())
            return std::nullopt;
        schedule.What = Schedule::Hourly;
        schedule.Hours = hour.section(u'/', 1).toInt();
    } else {
        schedule.Hour = hour.toInt();
        schedule.What = Schedule::Daily;
        if (!match.captured(1).isEmpty()) {
            schedule.Days = DaysOfList(match.captured(1));
            schedule.What = schedule.Days == AllDays ? Schedule::Daily : Schedule::Weekdays;
            if (schedule.Days == 0)
                return std::nullopt;
            // Cleared because == compares all fields: "Mon..Sun 01:30" must equal a daily schedule
            // that was made without days.
            if (schedule.What == Schedule::Daily)
                schedule.Days = 0;
        }
    }
    // The pattern checks only the number of digits, so an hour of 25 gets this far and is turned
    // away here.
    if (!IsValid(schedule))
        return std::nullopt;
    return schedule;
}

}  // namespace

QString SystemdEscape(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    QString escaped;
    // Goes by UTF-8 byte, not by character: "é" becomes "\xc3\xa9". The cast to unsigned char
    // keeps bytes above 0x7f from being formatted as negative numbers.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '/')
            escaped += u'-';
        else if (KeptAsIs(c, i == 0))
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QChar(u'0'));
    }
    return escaped;
}

std::optional<QString> SystemdUnescape(const QString& escaped)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped[i];
        if (c == u'-') {
            bytes += '/';
        } else if (c == u'\\') {
            bool ok = false;
            const int value = escaped.mid(i + 2, 2).toInt(&ok, 16);
            // Near the end of the text mid returns fewer characters, so the length is tested as
            // well: "\x4" is refused although 4 is a valid hexadecimal number.
            if (escaped.mid(i + 1, 1) != QStringLiteral("x") || escaped.mid(i + 2, 2).size() != 2 || !ok)
                return std::nullopt;
            bytes += static_cast<char>(value);
            // Together with the loop's own step this passes the four characters of "\xhh".
            i += 3;
        } else if (c.unicode() < 0x80) {
            bytes += static_cast<char>(c.unicode());
        } else {
            return std::nullopt;
        }
    }
    return QString::fromUtf8(bytes);
}

QString UnitBaseName(const QString& setName)
{
    if (setName.isEmpty())
        throw Error(QStringLiteral("A set without a name cannot be scheduled."));
    const QString base = UnitPrefix + SystemdEscape(setName);
    // Measured with ".service", the longer of the two suffixes, so the timer's name fits too.
    // Prefix and suffix take 16 of the 255 characters, leaving 239 for the escaped name. That is
    // 29 times "é", at eight characters each.
    if (base.size() + QStringLiteral(".service").size() > UnitNameMax)
        throw Error(QStringLiteral("The name of the set \"%1\" is too long to be scheduled.").arg(setName));
    return base;
}

std::optional<QString> SetOfTimerFile(const QString& fileName)
{
    if (!fileName.startsWith(UnitPrefix) || !fileName.endsWith(TimerSuffix))
        return std::nullopt;
    const QString escaped = fileName.mid(UnitPrefix.size(), fileName.size() - UnitPrefix.size() - TimerSuffix.size());
    // Decoding is more lenient than encoding. "\x2D" decodes to '-', but that is written as
    // "\x2d", so the comparison below refuses it.
    auto name = SystemdUnescape(escaped);
    // Only a name this program would have written: no second spelling of one set.
    if (!name || name->isEmpty() || SystemdEscape(*name) != escaped)
        return std::nullopt;
    return name;
}

QString ExecWord(const QString& text)
{
    // The quotes keep a text with spaces as one argument. Characters are handled one at a time, so
    // an added backslash is not escaped again: -set=50% $x becomes "-set=50%% $$x".
    QString word = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            word += u'\\' + QString(c);
        else if (c == u'%')
            word += QStringLiteral("%%");
        else if (c == u'$')
            word += QStringLiteral("$$");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            word += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            word += c;
    }
    return word + u'"';
}

QString ServiceUnitText(const QString& program, const QString& setName)
{
    // All three texts go into one arg call, which fills the places in a single pass. With chained
    // calls, a set named "%2" would have the program's path put into its description.
    return QStringLiteral("[Unit]\nDescription=Ferrilo backup of the set %1\n\n"
                          "[Service]\nType=oneshot\nExecStart=%2 %3\n"
                          // The run's helper that waits for a click on its failure notice outlives it.
                          "KillMode=process\n")
        .arg(DescriptionText(setName), ExecWord(program), ExecWord(QStringLiteral("-set=") + setName));
}

QString TimerUnitText(const QString& setName, const Schedule& schedule)
{
    QString calendar;
    switch (schedule.What) {
    case Schedule::Daily:
        calendar = QStringLiteral("*-*-* ") + Time(schedule.Hour, schedule.Minute);
        break;
    case Schedule::Weekdays: {
        QStringList days;
        // Days 5 has bits 0 and 2 set and gives "Mon,Wed".
        for (int day = 0; day < 7; ++day)
            if ((schedule.Days >> day) & 1)
                days.append(QLatin1String(DayNames[day]));
        calendar = days.join(u',') + QStringLiteral(" *-*-* ") + Time(schedule.Hour, schedule.Minute);
        break;
    }
    case Schedule::Hourly:
        // Counts from midnight each day. Every 5 hours at minute 15 is "0/5:15:00", which runs at
        // 00:15, 05:15, 10:15, 15:15 and 20:15, then again at 00:15 after only four hours.
        calendar = QStringLiteral("*-*-* 0/%1:%2:00").arg(schedule.Hours).arg(schedule.Minute, 2, 10, QChar(u'0'));
        break;
    default:
        throw Error(QStringLiteral("This schedule cannot be installed."));
    }
    // Persistent: a run missed while the machine was off happens at the next start.
    return QStringLiteral("[Unit]\nDescription=Schedule of the Ferrilo set %1\n\n"
                          "[Timer]\nOnCalendar=%2\nPersistent=true\n\n"
                          "[Install]\nWantedBy=timers.target\n")
        .arg(DescriptionText(setName), calendar);
}

Schedule ScheduleOfTimer(const QString& timerText)
{
    QStringList calendars;
    QStringList others;
    for (const QString& raw : timerText.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A line commented out with '#' has a key that starts with '#', so it is not counted.
        if (key == QStringLiteral("OnCalendar") && !value.isEmpty())
            calendars.append(value);
        else if (key.startsWith(QStringLiteral("On")) && !value.isEmpty())
            others.append(key + u'=' + value);
    }
    if (calendars.isEmpty() && others.isEmpty())
        return {};
    // A Schedule holds one timing, so a second OnCalendar line or another trigger such as
    // OnBootSec makes the timer Other. Its Text then reads, for example, "Mon 01:30;
    // OnBootSec=5min".
    if (calendars.size() == 1 && others.isEmpty())
        if (const auto schedule = ScheduleOfCalendar(calendars.first()))
            return *schedule;
    Schedule other;
    other.What = Schedule::Other;
    other.Text = (calendars + others).join(QStringLiteral("; "));
    return other;
}
