/*
 * Writes a time as text fit for a name and reads such text back. Writing flattens the locale's
 * text to ASCII letters, digits and "_"; reading splits at "_" and matches the tokens in order
 * against the pieces of the locale's short date and long time formats. The time found is then
 * written again and accepted only if the text comes out identical, so both directions have to
 * change together. StampOfName cuts the stamp out of a target name before it can be read.
 */
#include "history/BackupStamp.h"

#include "platform/DateTimeText.h"

#include <QDate>
#include <QLocale>
#include <QStringList>
#include <QTime>

namespace {

bool IsAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Works on one UTF-16 unit at a time, so the length stays the same: "13.12.2026" becomes
// "13_12_2026". Format literals and locale names go through it too, as they are compared with text
// already flattened this way.
QString Sanitized(QString text)
{
    for (QChar& c : text)
        if (!IsAsciiLetterOrDigit(c))
            c = u'_';
    return text;
}

// The pieces of a stamp that a format stands for: its fields (a run of one format letter) and the
// ASCII words of its literals; every other character became a "_".
struct FormatPiece {
    QChar Letter;   // 0 for a literal word
    int Count = 0;
    QString Word;
};

// Walks the format from the left in three cases: quoted text, a run of one field letter, any other
// character. "dd.MM.yyyy" gives d with count 2, M with 2 and y with 4; the dots flatten to "_" and
// leave no piece, just as they leave no token in the stamp.
std::vector<FormatPiece> PiecesOf(const QString& format)
{
    static const QString Letters = QStringLiteral("dMyHhmszAaPpt");
    std::vector<FormatPiece> pieces;
    auto addWords = [&pieces](const QString& literal) {
        for (const QString& word : Sanitized(literal).split(u'_', Qt::SkipEmptyParts))
            pieces.push_back({QChar(), 0, word});
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', i + 1);
            // A quote left open runs to the end of the format; a doubled quote encloses nothing
            // and adds no piece.
            const qsizetype end = close < 0 ? format.size() : close;
            addWords(format.mid(i + 1, end - i - 1));
            i = end + 1;
        } else if (Letters.contains(c)) {
            qsizetype end = i;
            while (end < format.size() && format[end] == c)
                ++end;
            // "AP" and "ap" are one field.
            if ((c == u'A' || c == u'a') && end < format.size() && (format[end] == u'P' || format[end] == u'p'))
                ++end;
            if (c != u'P' && c != u'p')
                pieces.push_back({c, int(end - i), QString()});
            i = end;
        } else {
            addWords(QString(c));
            ++i;
        }
    }
    return pieces;
}

// Nothing for text that is no number, overflows an int or is negative. Leading zeros pass here
// ("07" gives 7); the final comparison in StampTime settles whether they belong.
std::optional<int> NumberOf(const QString& token)
{
    bool ok = false;
    const int value = token.toInt(&ok);
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

QString StampText(double days)
{
    return Sanitized(DateTimeToText(days));
}

std::optional<double> StampTime(const QString& stamp)
{
    const QLocale locale;
    const QStringList tokens = stamp.split(u'_', Qt::SkipEmptyParts);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool pm = false, twelveHour = false;
    // The next unread token: each piece takes exactly one, so pieces and tokens must stay in step.
    qsizetype t = 0;
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    std::vector<FormatPiece> pieces = PiecesOf(dateFormat);
    const std::size_t datePieces = pieces.size();
    for (FormatPiece& piece : PiecesOf(timeFormat))
        if (piece.Letter != u't')
            pieces.push_back(piece);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        // All date pieces are matched here. With no token left the clock fields keep their 0, so
        // the time reads as 00:00:00.
        if (p == datePieces) {
            if (t == tokens.size())
                break;  // midnight: the date alone
        }
        if (t >= tokens.size())
            return std::nullopt;
        const FormatPiece& piece = pieces[p];
        const QString& token = tokens[t++];
        if (piece.Letter.isNull()) {
            if (token.compare(piece.Word, Qt::CaseInsensitive) != 0)
                return std::nullopt;
            continue;
        }
        const char16_t letter = piece.Letter.unicode();
        if (letter == u'M' && piece.Count >= 3) {
            // The month may be written in short or long form, and in the form used inside a date
            // or standing alone, so all four are tried until one month matches.
            for (int m = 1; m <= 12 && !month; ++m)
                for (const QString& name : {locale.monthName(m, QLocale::ShortFormat), locale.monthName(m, QLocale::LongFormat),
                                            locale.standaloneMonthName(m, QLocale::ShortFormat),
                                            locale.standaloneMonthName(m, QLocale::LongFormat)})
                    if (Sanitized(name).compare(token, Qt::CaseInsensitive) == 0)
                        month = m;
            if (!month)
                return std::nullopt;
            continue;
        }
        if (letter == u'd' && piece.Count >= 3)
            continue;  // a weekday name says nothing the date does not
        if (letter == u'A' || letter == u'a') {
            pm = token.compare(Sanitized(locale.pmText()), Qt::CaseInsensitive) == 0;
            if (!pm && token.compare(Sanitized(locale.amText()), Qt::CaseInsensitive) != 0)
                return std::nullopt;
            twelveHour = true;
            continue;
        }
        const auto value = NumberOf(token);
        if (!value)
            return std::nullopt;
        switch (letter) {
        case u'd': day = *value; break;
        case u'M': month = *value; break;
        case u'y': year = *value; break;
        case u'H': hour = *value; break;
        case u'h': hour = *value; break;
        case u'm': minute = *value; break;
        case u's': second = *value; break;
        default: break;  // milliseconds: not kept in whole-second names
        }
    }
    // Tokens left over mean the text says more than the formats do, such as a word added by hand
    // after the time.
    if (t != tokens.size())
        return std::nullopt;
    // On a twelve-hour clock 12 counts as 0: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
    if (twelveHour)
        hour = hour % 12 + (pm ? 12 : 0);
    // A field the formats did not supply is still 0, which fails as a day, month or year but
    // passes as a clock value.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const double days = DateTimeFromQDateTime(QDateTime(date, time));
    // A name that reads as a time yet is not what a run would write for it is no stamp of ours.
    if (StampText(days) != stamp)
        return std::nullopt;
    return days;
}

// The prefix match is case-sensitive and proves no stamp by itself: for the set "Docs" the name
// "Docs_Old" gives "Old", which StampTime has to turn down.
QString StampOfName(const QString& name, const QString& setName)
{
    const QString prefix = setName + u'_';
    return name.startsWith(prefix) ? name.mid(prefix.size()) : QString();
}
