/*
 * Converts between day counts and QDateTime, and between day counts and text, both the locale's
 * and a fixed UTC form. DaysFrom builds a count and PartsOf takes one apart; the conversions reach
 * them directly or through each other. Writing and reading share DateFormat and TimeFormat, so a
 * change to either alters both what is shown and what is accepted. The two-digit-year window is
 * process-wide state that affects reading only, since years are written whole.
 */
#include "platform/DateTimeText.h"

#include <QLocale>
#include <QStringList>
#include <array>
#include <cmath>

namespace {

const QDate Epoch(1899, 12, 30);
constexpr qint64 MsecsPerDay = 86400000;

int twoDigitYearWindow = 50;

struct DateAndTime {
    QDate date;
    QTime time;
};

// Before the epoch the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
double DaysFrom(const QDate& date, const QTime& time)
{
    const qint64 days = Epoch.daysTo(date);
    const double fraction = double(time.msecsSinceStartOfDay()) / double(MsecsPerDay);
    // For a day before the epoch the fraction is subtracted: 06:00 on 1899-12-29 has days -1 and
    // fraction 0.25, which gives -1.25 and not -0.75.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// Undoes DaysFrom: the whole part, cut towards zero, gives the day, and the size of the rest gives
// the time. So -1.25 splits into day -1 and 0.25, which is 06:00.
std::optional<DateAndTime> PartsOf(double days)
{
    // Ten million days reach past the year 29000: anything beyond is no date of ours.
    if (!std::isfinite(days) || std::abs(days) > 1e7)
        return std::nullopt;
    const double whole = std::trunc(days);
    qint64 msecs = std::llround(std::abs(days - whole) * double(MsecsPerDay));
    QDate date = Epoch.addDays(qint64(whole));
    // Rounding can reach a full day: 0.9999999999 comes to 86400000 ms, which is no valid QTime.
    // It becomes midnight of the next day instead.
    if (msecs >= MsecsPerDay) {
        date = date.addDays(1);
        msecs = 0;
    }
    return DateAndTime{date, QTime::fromMSecsSinceStartOfDay(int(msecs))};
}

// Rewrites the unquoted runs of one format letter; quoted literals are copied as they are.
template <typename Rewrite>
QString RewriteFormat(const QString& format, QChar letter, Rewrite rewrite)
{
    QString result;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == u'\'') {
            // A quote that is never closed takes the rest of the format with it, so nothing after
            // it is rewritten.
            const qsizetype close = format.indexOf(u'\'', i + 1);
            const qsizetype end = close < 0 ? format.size() : close + 1;
            result += format.mid(i, end - i);
            i = end;
        } else if (format[i] == letter) {
            qsizetype end = i;
            while (end < format.size() && format[end] == letter)
                ++end;
            result += rewrite(end - i);
            i = end;
        } else {
            result += format[i++];
        }
    }
    return result;
}

// The locale's time format without its time zone.
QString WithoutTimeZone(const QString& format)
{
    // Dropping the zone letters can leave a blank at the end or two in a row, hence the tidying:
    // "h:mm:ss AP t" becomes "h:mm:ss AP".
    QString result = RewriteFormat(format, u't', [](qsizetype) { return QString(); });
    return result.replace(QStringLiteral("  "), QStringLiteral(" ")).trimmed();
}

// A two-digit year in a short date would come back in the wrong century once the window moves,
// so the year is always written whole.
QString WithWholeYear(const QString& format)
{
    return RewriteFormat(format, u'y', [](qsizetype count) {
        return QString(count <= 2 ? 4 : count, u'y');
    });
}

QString DateFormat(const QLocale& locale)
{
    return WithWholeYear(locale.dateFormat(QLocale::ShortFormat));
}

QString TimeFormat(const QLocale& locale)
{
    return WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

// Finds the one year with these last two digits among the 100 that start at pivot. With 2026 as
// the current year and a window of 50, pivot is 1976: 76 stays 1976, while 75 gives 1975, lies
// before pivot and becomes 2075.
int WindowedYear(int twoDigits)
{
    const int pivot = QDate::currentDate().year() - twoDigitYearWindow;
    int year = pivot / 100 * 100 + twoDigits;
    if (year < pivot)
        year += 100;
    return year;
}

// Reads a date in the order and with the separators of format from the start of text; end becomes
// the position after it. Numbers may have fewer digits than the format shows; a year of one or two
// digits falls into the window.
std::optional<QDate> MatchDate(const QString& text, const QString& format, const QLocale& locale,
                               qsizetype& end)
{
    // These values stand for whatever part the format does not contain.
    int year = QDate::currentDate().year();
    int month = 1;
    int day = 1;
    qsizetype p = 0;

    // Reads at most maxDigits digits at p and reports how many there were, so that the caller can
    // tell the year "26" from "0026". Nothing when p is not at a digit.
    auto readNumber = [&](int maxDigits, int& digits) -> std::optional<int> {
        int value = 0;
        digits = 0;
        while (p < text.size() && digits < maxDigits && text[p].isDigit()) {
            value = value * 10 + text[p].digitValue();
            ++p;
            ++digits;
        }
        return digits > 0 ? std::optional<int>(value) : std::nullopt;
    };
    auto readLiteral = [&](const QString& literal) {
        if (!text.mid(p).startsWith(literal))
            return false;
        p += literal.size();
        return true;
    };
    // Tries all forms of all twelve names and keeps the longest that fits. Stopping at the short
    // form "Mar" would leave "ch" of "March" unread and make the next literal fail.
    auto readMonthName = [&]() -> std::optional<int> {
        int found = 0;
        qsizetype longest = 0;
        for (int m = 1; m <= 12; ++m) {
            const std::array names = {locale.monthName(m, QLocale::LongFormat),
                                      locale.monthName(m, QLocale::ShortFormat),
                                      locale.standaloneMonthName(m, QLocale::LongFormat),
                                      locale.standaloneMonthName(m, QLocale::ShortFormat)};
            for (const QString& name : names) {
                if (name.size() > longest && text.mid(p).startsWith(name, Qt::CaseInsensitive)) {
                    found = m;
                    longest = name.size();
                }
            }
        }
        p += longest;
        return found ? std::optional<int>(found) : std::nullopt;
    };

    for (qsizetype f = 0; f < format.size();) {
        const QChar c = format[f];
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', f + 1);
            const qsizetype stop = close < 0 ? format.size() : close;
            // Two quotes in a row stand for one apostrophe; otherwise the text between the quotes
            // must appear as it is.
            const QString literal = f + 1 == close ? QStringLiteral("'") : format.mid(f + 1, stop - f - 1);
            if (!readLiteral(literal))
                return std::nullopt;
            f = stop + 1;
        } else if (c == u'd' || c == u'M' || c == u'y') {
            qsizetype count = 0;
            while (f < format.size() && format[f] == c) {
                ++f;
                ++count;
            }
            int digits = 0;
            if (c == u'y') {
                const auto value = readNumber(4, digits);
                if (!value)
                    return std::nullopt;
                // The digits typed decide, not the letters in the format: DateFormat asks for
                // four, yet "26" is accepted and goes through the window.
                year = digits <= 2 ? WindowedYear(*value) : *value;
            } else if (count <= 2) {
                const auto value = readNumber(2, digits);
                if (!value)
                    return std::nullopt;
                (c == u'd' ? day : month) = *value;
            } else if (c == u'M') {
                const auto value = readMonthName();
                if (!value)
                    return std::nullopt;
                month = *value;
            } else {
                // A weekday name says nothing the date does not.
                const qsizetype start = p;
                while (p < text.size() && text[p].isLetter())
                    ++p;
                if (p == start)
                    return std::nullopt;
            }
        } else if (c.isSpace()) {
            // A blank in the format accepts any number of blanks of any kind in the text, even
            // none.
            while (p < text.size() && text[p].isSpace())
                ++p;
            ++f;
        } else {
            if (!readLiteral(QString(c)))
                return std::nullopt;
            ++f;
        }
    }
    // The numbers are checked only here, together, so day 31 of month 4 or month 13 is refused.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    end = p;
    return date;
}

// Tries the locale's long and short forms first, then two fixed 24-hour forms, so that "13:07" can
// be read even where the locale's own format wants AM or PM. The first format that yields a valid
// time wins.
std::optional<QTime> MatchTime(const QString& text, const QLocale& locale)
{
    const QStringList formats = {TimeFormat(locale),
                                 WithoutTimeZone(locale.timeFormat(QLocale::ShortFormat)),
                                 QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")};
    for (const QString& format : formats) {
        const QTime time = locale.toTime(text, format);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

} // namespace

double DateTimeFromQDateTime(const QDateTime& local)
{
    // An invalid date-time gives the same 0.0 as midnight of the epoch, so a caller that must tell
    // them apart has to check beforehand.
    if (!local.isValid())
        return 0.0;
    const QDateTime time = local.toLocalTime();
    return DaysFrom(time.date(), time.time());
}

QDateTime QDateTimeFromDateTime(double days)
{
    const auto parts = PartsOf(days);
    return parts ? QDateTime(parts->date, parts->time) : QDateTime();
}

double NowAsDateTime()
{
    return DateTimeFromQDateTime(QDateTime::currentDateTime());
}

QString DateTimeToText(double days)
{
    const auto parts = PartsOf(days);
    if (!parts)
        return QString();
    const QLocale locale;
    QString text = locale.toString(parts->date, DateFormat(locale));
    // The test is on the rounded time, so a value less than half a millisecond from midnight is
    // also shown as a date alone.
    if (parts->time.msecsSinceStartOfDay() != 0)
        text += u' ' + locale.toString(parts->time, TimeFormat(locale));
    return text;
}

std::optional<double> TextToDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QLocale locale;
    qsizetype end = 0;
    // The date is tried first and may be followed by a time. When what follows it is no time, the
    // whole text still gets a chance as a time alone.
    if (const auto date = MatchDate(trimmed, DateFormat(locale), locale, end)) {
        const QString rest = trimmed.mid(end).trimmed();
        if (rest.isEmpty())
            return DaysFrom(*date, QTime(0, 0));
        if (const auto time = MatchTime(rest, locale))
            return DaysFrom(*date, *time);
    }
    if (const auto time = MatchTime(trimmed, locale))
        return DaysFrom(Epoch, *time);
    return std::nullopt;
}

// The count holds local wall-clock time without an offset. In the hour that repeats when clocks go
// back, two instants share one count, and the text can name only one of them.
QString DateTimeToUtcText(double days)
{
    const QDateTime local = QDateTimeFromDateTime(days);
    if (!local.isValid())
        return QString();
    return local.toUTC().toString(Qt::ISODateWithMs);
}

// A sign counts as a zone offset only beyond position 10, because the hyphens of the date lie at 4
// and 7. In "2026-03-05T13:07:09+01:00" the plus is at 19, so the text is accepted; without the
// offset it is refused.
std::optional<double> UtcTextToDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Without its zone the text would be taken for local time, which is what this form avoids.
    const bool zoned = trimmed.endsWith(u'Z') || trimmed.lastIndexOf(u'+') > 10 || trimmed.lastIndexOf(u'-') > 10;
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!zoned || !time.isValid())
        return std::nullopt;
    return DateTimeFromQDateTime(time);
}

void SetTwoDigitYearWindow(int years)
{
    twoDigitYearWindow = years;
}

int TwoDigitYearWindow()
{
    return twoDigitYearWindow;
}
