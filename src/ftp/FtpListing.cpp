/*
 * Turns a server's listing into FtpListEntry values. FtpClient::List picks MLSD or LIST from the
 * feature lines, fetches the raw bytes and hands them to ParseListing, which splits them into
 * lines and keeps what ParseMlsdLine or ParseListLine recognises. A LIST line is tried in the Unix
 * form first and the DOS form second. Lines that fit no form are dropped without an error. Names
 * stay raw bytes until PathFromBytes, since they need not be UTF-8.
 */
#include "ftp/FtpListing.h"

#include "ftp/FtpSession.h"
#include "platform/PathBytes.h"

#include <QList>

namespace {

bool Skipped(const QByteArray& name)
{
    return name.isEmpty() || name == "." || name == "..";
}

// "YYYYMMDDHHMMSS" with an optional fraction, in UTC.
QDateTime MlsdTime(const QByteArray& text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text.left(14)), QStringLiteral("yyyyMMddHHmmss"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

// The next field of a line split at runs of blanks; pos moves past it.
QByteArray NextField(const QByteArray& line, qsizetype& pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const qsizetype start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.mid(start, pos - start);
}

int MonthOf(const QByteArray& name)
{
    static const QByteArrayList months{"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    // indexOf gives -1 for an unknown name, so 0 means no month and "Jan" gives 1.
    return int(months.indexOf(name.toLower())) + 1;
}

// "drwxr-xr-x 2 owner group 4096 Jan 31 12:00 name" or "... Jan 31  2023 name"; some servers
// leave out the group.
std::optional<FtpListEntry> UnixLine(const QByteArray& line, QDate today)
{
    qsizetype pos = 0;
    QByteArrayList fields;
    qsizetype ends[8] = {};
    for (int i = 0; i < 8; ++i) {
        fields << NextField(line, pos);
        // Remembers where each field stops, so the name can be cut from the line itself with its
        // blanks intact. Fields past the end come out empty.
        ends[i] = pos;
    }
    const QByteArray& mode = fields[0];
    if (mode.size() < 10 || QByteArray("-dlbcps").indexOf(mode[0]) < 0)
        return std::nullopt;
    // The month tells where the columns lie. Without a group, "-rw-r--r-- 1 owner 4096 Jan 31
    // 12:00 name" has Jan at index 4, the size at 3 and the time at 6.
    const int month = MonthOf(fields[5]) != 0 ? 5 : MonthOf(fields[4]) != 0 ? 4 : -1;
    if (month < 0 || ends[month + 2] >= line.size())
        return std::nullopt;
    const QByteArray& size = fields[month - 1];
    const QByteArray& day = fields[month + 1];
    const QByteArray& yearOrTime = fields[month + 2];
    pos = ends[month + 2];
    // Just one blank is skipped, so a name starting with blanks keeps them.
    QByteArray name = line.mid(pos + 1);
    if (mode[0] == 'l') {
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow >= 0)
            name.truncate(arrow);
    }
    if (Skipped(name))
        return std::nullopt;

    FtpListEntry entry;
    entry.Name = PathFromBytes(name);
    entry.Folder = mode[0] == 'd';
    bool number = false;
    const qint64 bytes = size.toLongLong(&number);
    entry.Size = number && !entry.Folder ? bytes : -1;
    QDate date;
    QTime time(0, 0);
    if (yearOrTime.contains(':')) {
        time = QTime::fromString(QString::fromLatin1(yearOrTime), QStringLiteral("H:mm"));
        // With today 10 January 2024, "Jan 31" lies past the 11th and becomes 2023, while "Jan 11"
        // stays 2024; the spare day allows for a server whose date is ahead.
        date = QDate(today.year(), MonthOf(fields[month]), day.toInt());
        // Without a year the date lies within the last twelve months.
        if (date.isValid() && date > today.addDays(1))
            date = date.addYears(-1);
    } else {
        date = QDate(yearOrTime.toInt(), MonthOf(fields[month]), day.toInt());
    }
    // An unreadable date leaves Modified invalid but keeps the entry.
    if (date.isValid() && time.isValid())
        entry.Modified = QDateTime(date, time, Qt::UTC);
    return entry;
}

// "01-31-24  03:45PM       <DIR>          name" or "... 1234 name".
std::optional<FtpListEntry> DosLine(const QByteArray& line)
{
    qsizetype pos = 0;
    const QByteArray dateText = NextField(line, pos);
    const QByteArray timeText = NextField(line, pos);
    const QByteArray sizeText = NextField(line, pos);
    QDate date = QDate::fromString(QString::fromLatin1(dateText), QStringLiteral("MM-dd-yy"));
    if (!date.isValid())
        date = QDate::fromString(QString::fromLatin1(dateText), QStringLiteral("MM-dd-yyyy"));
    const QTime time = QTime::fromString(QString::fromLatin1(timeText), QStringLiteral("hh:mmAP"));
    // Date and time are what mark a line as the DOS form, so anything else ends here.
    if (!date.isValid() || !time.isValid() || pos >= line.size())
        return std::nullopt;
    // Qt reads a two-digit year as 19xx: "24" comes out as 1924 and becomes 2024, while "85" stays
    // 1985.
    if (date.year() < 1970)
        date = date.addYears(100);
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const QByteArray name = line.mid(pos);
    if (Skipped(name))
        return std::nullopt;
    FtpListEntry entry;
    entry.Name = PathFromBytes(name);
    entry.Folder = sizeText == "<DIR>";
    bool number = false;
    const qint64 bytes = sizeText.toLongLong(&number);
    if (!entry.Folder && !number)
        return std::nullopt;
    entry.Size = entry.Folder ? -1 : bytes;
    entry.Modified = QDateTime(date, time, Qt::UTC);
    return entry;
}

}  // namespace

std::optional<FtpListEntry> ParseMlsdLine(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return std::nullopt;
    // Only the first blank ends the facts; the name may hold more.
    const QByteArray name = line.mid(blank + 1);
    if (Skipped(name))
        return std::nullopt;
    FtpListEntry entry;
    entry.Name = PathFromBytes(name);
    bool typed = false;
    for (const QByteArray& fact : line.left(blank).split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = fact.left(equals).toLower();
        const QByteArray value = fact.mid(equals + 1);
        if (key == "type") {
            const QByteArray type = value.toLower();
            if (type == "cdir" || type == "pdir")
                return std::nullopt;
            // Any other type, links included, counts as a file.
            entry.Folder = type == "dir";
            typed = true;
        } else if (key == "size") {
            bool number = false;
            const qint64 size = value.toLongLong(&number);
            if (number)
                entry.Size = size;
        } else if (key == "modify") {
            entry.Modified = MlsdTime(value);
        }
    }
    // Without a type a folder could not be told from a file.
    if (!typed)
        return std::nullopt;
    // Done after the loop because the size fact may come before the type.
    if (entry.Folder)
        entry.Size = -1;
    return entry;
}

std::optional<FtpListEntry> ParseListLine(const QByteArray& line, QDate today)
{
    if (line.startsWith("total "))
        return std::nullopt;
    // A mode string and a date cannot be mistaken for each other, so a line fits at most one form.
    if (std::optional<FtpListEntry> entry = UnixLine(line, today))
        return entry;
    return DosLine(line);
}

QList<FtpListEntry> ParseListing(const QByteArray& listing, bool mlsd, QDate today)
{
    QList<FtpListEntry> entries;
    // The empty piece after the last line end fits no form and drops out.
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const std::optional<FtpListEntry> entry = mlsd ? ParseMlsdLine(line) : ParseListLine(line, today);
        if (entry)
            entries.append(*entry);
    }
    return entries;
}

QList<FtpListEntry> FtpClient::List(const QString& path)
{
    Session& s = Live();
    // A server with MLSD names MLST among its features; LIST's forms are only a fallback.
    bool mlsd = false;
    // FeatureLines may itself send FEAT, so it is settled before the listing starts.
    for (const QString& feature : s.FeatureLines())
        mlsd = mlsd || feature.startsWith(QStringLiteral("MLST"), Qt::CaseInsensitive);
    const QByteArray listing = s.ListingBytes(mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"), FtpWirePath(path));
    return ParseListing(listing, mlsd, QDate::currentDate());
}
