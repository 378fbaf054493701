// Date-times as the program stores them (days since 1899-12-30 in local time, the fraction being the
// time of day) and their texts in the system locale, with the two-digit-year window.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Local date-time <-> day count. Full precision (milliseconds).
double DateTimeFromQDateTime(const QDateTime& local);
QDateTime QDateTimeFromDateTime(double days);
double NowAsDateTime();

// The locale's short date (its year always in four digits), a blank and its long time without time
// zone; the time is left out at exactly midnight. Empty for a value that is no date.
QString DateTimeToText(double days);

// Reads the forms DateTimeToText writes: date and time, date alone, time alone. A two-digit year lies
// in the 100 years that begin TwoDigitYearWindow() years before the current year. Nothing when the
// text is not a date-time.
std::optional<double> TextToDateTime(const QString& text);

// The instant as ISO 8601 in UTC with milliseconds ("2026-03-05T13:07:09.250Z"): the same text under
// every locale. Empty for a value that is no date.
QString DateTimeToUtcText(double days);
// Reads an ISO 8601 date-time with its time zone, as DateTimeToUtcText writes it, into local time.
// Nothing when the text is not one.
std::optional<double> UtcTextToDateTime(const QString& text);

// The two-digit-year window: 50 until the window sets it to 20 at start.
void SetTwoDigitYearWindow(int years);
int TwoDigitYearWindow();
