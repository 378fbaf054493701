// The lines of a user's crontab that hold set schedules: one block, marked as this program's own,
// that is rewritten whole; every line outside it stays exactly as it is.
#pragma once

#include "schedule/Schedule.h"

#include <QString>
#include <map>

inline const QString CrontabBlockBegin =
    QStringLiteral("# BEGIN Ferrilo schedules (written by Ferrilo: edit the times, keep the markers)");
inline const QString CrontabBlockEnd = QStringLiteral("# END Ferrilo schedules");

// One word for /bin/sh in a crontab line: in single quotes, with '%' escaped for cron. Raises Error
// for a text with a line break or another control character, which no crontab line can carry.
QString CrontabWord(const QString& text);

// The crontab line that runs program -set=setName on schedule (valid, not Off or Other).
QString CrontabLine(const QString& program, const QString& setName, const Schedule& schedule);

// The schedules in crontab's block, by set name (a line that names no set is left out).
std::map<QString, Schedule> SchedulesInCrontab(const QString& crontab);

// crontab with setName's line replaced by line (empty: removed), inside the block; the block is made
// at the end when missing and left out when it would be empty. Lines outside the block are kept.
QString CrontabWithLine(const QString& crontab, const QString& setName, const QString& line);
