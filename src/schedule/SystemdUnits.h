// The systemd user units of a set's schedule: their names (by systemd-escape's rules), the texts of
// the timer and the service, and the schedule read back from a timer.
#pragma once

#include "schedule/Schedule.h"

#include <QString>
#include <optional>

// name escaped as `systemd-escape` does: '/' becomes '-', bytes outside [A-Za-z0-9:_.] (and a
// leading '.') become "\xhh" of their UTF-8 bytes.
QString SystemdEscape(const QString& name);
// The inverse of SystemdEscape; nothing for a text it cannot have written.
std::optional<QString> SystemdUnescape(const QString& escaped);

// "ferrilo-<escaped name>" (without ".timer" or ".service"). Raises Error when the name is empty or
// the unit name would pass systemd's length limit.
QString UnitBaseName(const QString& setName);
// The set a "ferrilo-*.timer" file name stands for; nothing for other names.
std::optional<QString> SetOfTimerFile(const QString& fileName);

// One word of an ExecStart= line: in double quotes, with '\', '"' and control characters escaped
// and '%' and '$' doubled, so systemd hands the program exactly text.
QString ExecWord(const QString& text);

// The service that runs program -set=setName once.
QString ServiceUnitText(const QString& program, const QString& setName);
// The timer that starts it on schedule (valid, not Off or Other), catching up a missed run.
QString TimerUnitText(const QString& setName, const Schedule& schedule);
// The schedule of a timer's OnCalendar= lines: Other (with the lines' values) for forms this
// program does not write, Off when there is none.
Schedule ScheduleOfTimer(const QString& timerText);
