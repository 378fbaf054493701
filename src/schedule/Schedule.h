// When a set runs unattended: off, daily at a time, on chosen weekdays at a time, or every N hours.
// Its texts, its next run and the longest gap between two runs.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

struct Schedule {
    enum Kind {
        Off,
        Daily,     // every day at Hour:Minute
        Weekdays,  // on the Days at Hour:Minute
        Hourly,    // every Hours hours, from midnight, at Minute past the hour
        Other,     // installed in a form this program does not write (a hand edit); Text holds it
    };
    Kind What = Off;
    int Hour = 0;
    int Minute = 0;
    int Days = 0;    // bit 0 Monday ... bit 6 Sunday
    int Hours = 1;   // 1 to 23
    QString Text;    // Other: the timing as installed

    bool operator==(const Schedule&) const = default;
};

inline constexpr int AllDays = 0x7f;

// True when the fields are in range for their kind (Off and Other always are).
bool IsValid(const Schedule& schedule);
// "Off", "Daily at 01:30", "Mon, Wed at 01:30", "Every 4 hours", or "As installed: <text>".
QString ScheduleText(const Schedule& schedule);
// The first run after from (local time); invalid for Off and Other.
QDateTime NextRun(const Schedule& schedule, const QDateTime& from);
// The longest time between two runs in seconds; 0 for Off and Other.
qint64 LongestGapSeconds(const Schedule& schedule);
