/*
 * Answers questions about a Schedule: whether its numbers are in range, how it reads in words,
 * when it runs next and how far apart two runs can be. What decides which of the other fields
 * count, so the functions branch on it before they use them. NextRun and LongestGapSeconds ask
 * IsValid first, and chosen weekdays are bits in Days, with Monday as bit 0.
 */
#include "schedule/Schedule.h"

#include <QStringList>

namespace {

const char* const DayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

QString TimeText(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
}

bool OnDay(const Schedule& schedule, const QDate& date)
{
    if (schedule.What == Schedule::Daily)
        return true;
    // dayOfWeek() counts from Monday as 1, so a Wednesday, 3, tests bit 2.
    return (schedule.Days >> (date.dayOfWeek() - 1)) & 1;
}

}  // namespace

bool IsValid(const Schedule& schedule)
{
    switch (schedule.What) {
    case Schedule::Daily:
        return schedule.Hour >= 0 && schedule.Hour < 24 && schedule.Minute >= 0 && schedule.Minute < 60;
    case Schedule::Weekdays:
        // At least one day must be set, and no bit outside AllDays.
        return schedule.Hour >= 0 && schedule.Hour < 24 && schedule.Minute >= 0 && schedule.Minute < 60 &&
               (schedule.Days & AllDays) != 0 && (schedule.Days & ~AllDays) == 0;
    case Schedule::Hourly:
        return schedule.Hours >= 1 && schedule.Hours < 24 && schedule.Minute >= 0 && schedule.Minute < 60;
    default:
        // Off and Other have no numbers to check. They count as valid although NextRun finds no
        // time for them.
        return true;
    }
}

QString ScheduleText(const Schedule& schedule)
{
    switch (schedule.What) {
    case Schedule::Daily:
        return QStringLiteral("Daily at ") + TimeText(schedule.Hour, schedule.Minute);
    case Schedule::Weekdays: {
        QStringList days;
        for (int day = 0; day < 7; ++day)
            if ((schedule.Days >> day) & 1)
                days.append(QLatin1String(DayNames[day]));
        return days.join(QStringLiteral(", ")) + QStringLiteral(" at ") + TimeText(schedule.Hour, schedule.Minute);
    }
    case Schedule::Hourly:
        return schedule.Hours == 1 ? QStringLiteral("Every hour")
                                   : QStringLiteral("Every %1 hours").arg(schedule.Hours);
    case Schedule::Other:
        return QStringLiteral("As installed: ") + schedule.Text;
    default:
        return QStringLiteral("Off");
    }
}

QDateTime NextRun(const Schedule& schedule, const QDateTime& from)
{
    if (!IsValid(schedule))
        return {};
    const QDate today = from.date();
    if (schedule.What == Schedule::Daily || schedule.What == Schedule::Weekdays) {
        // Day 7 is needed when today is the only chosen day and its time has passed: the next run
        // is then a week ahead. A run exactly at from does not count, as it is not later than
        // from.
        for (int ahead = 0; ahead <= 7; ++ahead) {
            const QDate date = today.addDays(ahead);
            const QDateTime at(date, QTime(schedule.Hour, schedule.Minute));
            if (OnDay(schedule, date) && at > from)
                return at;
        }
        return {};
    }
    if (schedule.What == Schedule::Hourly) {
        // Hours 0, N, 2N ... of each day, as "0/N" (systemd) and "*/N" (cron) both count them.
        for (int ahead = 0; ahead <= 1; ++ahead) {
            const QDate date = today.addDays(ahead);
            // With Hours 5 the runs fall at 0, 5, 10, 15 and 20, and then the count begins again
            // at midnight; that is why tomorrow is tried after today's runs.
            for (int hour = 0; hour < 24; hour += schedule.Hours) {
                const QDateTime at(date, QTime(hour, schedule.Minute));
                if (at > from)
                    return at;
            }
        }
    }
    return {};
}

qint64 LongestGapSeconds(const Schedule& schedule)
{
    constexpr qint64 Hour = 3600;
    if (!IsValid(schedule))
        return 0;
    switch (schedule.What) {
    case Schedule::Daily:
        return 24 * Hour;
    case Schedule::Weekdays: {
        int longest = 0;
        for (int day = 0; day < 7; ++day) {
            if (!((schedule.Days >> day) & 1))
                continue;
            int gap = 1;
            // Stops at 7 at the latest, back on the day itself, so a single chosen day gives a
            // week. Monday and Thursday give gaps of 3 and 4 days; the longer makes 345600
            // seconds.
            while (!((schedule.Days >> ((day + gap) % 7)) & 1))
                ++gap;
            longest = std::max(longest, gap);
        }
        return longest * 24 * Hour;
    }
    case Schedule::Hourly: {
        // The last run of a day is followed by midnight's: that gap may be shorter, never longer.
        return schedule.Hours * Hour;
    }
    default:
        return 0;
    }
}
