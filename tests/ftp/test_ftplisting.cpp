/*
 * Feeds single listing lines and one whole listing to the FTP listing parsers and compares the
 * entries they return. Each table row pairs the raw bytes of a line with the expected entry, built
 * by Entry and turned into text by Shown; the parser's result passes through Shown as well, so a
 * test compares two strings. Lines that must be skipped are expected as an empty optional. The
 * current date is handed to the parsers as a fixed day, so results do not depend on when the tests
 * run.
 */
#include "ftp/FtpListing.h"

#include <QTest>

Q_DECLARE_METATYPE(FtpListEntry)

static QDateTime Utc(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

static FtpListEntry Entry(const QString& name, bool folder, qint64 size, const QDateTime& modified)
{
    // A size of -1 stands for no size, as expected for folders, and a default QDateTime for a
    // missing date.
    FtpListEntry entry;
    entry.Name = name;
    entry.Folder = folder;
    entry.Size = size;
    entry.Modified = modified;
    return entry;
}

// What a listing line gives, in one text so a failed comparison shows every field.
static QString Shown(const std::optional<FtpListEntry>& entry)
{
    if (!entry)
        return QStringLiteral("<none>");
    // Gives text such as "a file.txt|file|1234|2024-01-31T12:00:00Z". An invalid date prints as
    // nothing, so an entry without one ends in "|".
    return QStringLiteral("%1|%2|%3|%4")
        .arg(entry->Name, entry->Folder ? "folder" : "file")
        .arg(entry->Size)
        .arg(entry->Modified.toString(Qt::ISODate));
}

class FtpListingTest : public QObject {
    Q_OBJECT

private slots:
    void mlsdLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << QByteArray("type=file;size=1234;modify=20240131120000; a file.txt")
                              << Shown(Entry("a file.txt", false, 1234, Utc(2024, 1, 31, 12)));
        // Fact names must match in any case and order. The fraction .123 cannot affect the
        // comparison, as ISODate prints whole seconds.
        QTest::newRow("folder, facts in other case and order")
            << QByteArray("Modify=20230102030405.123;Type=dir;UNIX.mode=0755; sub") << Shown(Entry("sub", true, -1, Utc(2023, 1, 2, 3, 4, 5)));
        // Only the first blank separates the facts from the name. The second one, the ';' and the
        // trailing blank belong to the name.
        QTest::newRow("name with blanks and ';'") << QByteArray("type=file;size=0;  x;y ")
                                                  << Shown(Entry(" x;y ", false, 0, QDateTime()));
        QTest::newRow("folder itself") << QByteArray("type=cdir;modify=20240101000000; .") << Shown(std::nullopt);
        QTest::newRow("parent") << QByteArray("type=pdir; ..") << Shown(std::nullopt);
        // Without a type it is unknown whether this is a file or a folder, so the line is dropped.
        QTest::newRow("no type") << QByteArray("size=3; x") << Shown(std::nullopt);
        QTest::newRow("no blank") << QByteArray("type=file;size=3;") << Shown(std::nullopt);
        // A byte that is not UTF-8 becomes the code unit 0xDC00 plus its value: 0xE9 gives 0xDCE9.
        QTest::newRow("bytes not UTF-8") << QByteArray("type=file;size=5; caf\xe9")
                                         << Shown(Entry(QString::fromUtf8("caf") + QChar(0xDCE9), false, 5, QDateTime()));
    }
    void mlsdLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QCOMPARE(Shown(ParseMlsdLine(line)), expected);
    }

    void listLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        // The line has no year. March 5 lies before the fixed day, June 15, 2024, so it gets 2024;
        // December 24 in the next row would lie after it and becomes 2023.
        QTest::newRow("unix file, this year")
            << QByteArray("-rw-r--r--   1 owner group     1234 Mar  5 14:07 notes 2024.txt")
            << Shown(Entry("notes 2024.txt", false, 1234, Utc(2024, 3, 5, 14, 7)));
        QTest::newRow("unix date after today is last year")
            << QByteArray("-rw-r--r-- 1 o g 9 Dec 24 18:00 gift") << Shown(Entry("gift", false, 9, Utc(2023, 12, 24, 18)));
        // With a year in place of the time, the entry is dated at midnight. The 4096 is not passed
        // on, since folders carry -1.
        QTest::newRow("unix folder with a year") << QByteArray("drwxr-xr-x 2 o g 4096 Jan 31  2019 old")
                                                 << Shown(Entry("old", true, -1, Utc(2019, 1, 31)));
        // One column fewer, so the size cannot be found by counting columns from the left.
        QTest::newRow("unix without group") << QByteArray("-rw-r--r-- 1 owner 77 Feb 29 2020 leap")
                                            << Shown(Entry("leap", false, 77, Utc(2020, 2, 29)));
        // A link is listed as a file under its own name; the arrow and the target are cut off.
        QTest::newRow("unix link") << QByteArray("lrwxrwxrwx 1 o g 7 Jun  1 2021 latest -> v2/data")
                                   << Shown(Entry("latest", false, 7, Utc(2021, 6, 1)));
        // One blank ends the date, and the second is already part of the name.
        QTest::newRow("unix name with leading blank") << QByteArray("-rw-r--r-- 1 o g 1 Jan  2  2022  lead")
                                                      << Shown(Entry(" lead", false, 1, Utc(2022, 1, 2)));
        // Month comes first, and 03:45PM becomes 15:45. The two-digit year 24 means 2024, while 99
        // in the next row means 1999.
        QTest::newRow("dos file") << QByteArray("01-31-24  03:45PM              1234 report.pdf")
                                  << Shown(Entry("report.pdf", false, 1234, Utc(2024, 1, 31, 15, 45)));
        QTest::newRow("dos folder") << QByteArray("12-01-99  11:00AM       <DIR>          My Files")
                                    << Shown(Entry("My Files", true, -1, Utc(1999, 12, 1, 11)));
        QTest::newRow("total line") << QByteArray("total 48") << Shown(std::nullopt);
        QTest::newRow("dot") << QByteArray("drwxr-xr-x 2 o g 4096 Jan 31  2019 .") << Shown(std::nullopt);
        QTest::newRow("not a listing line") << QByteArray("hello world") << Shown(std::nullopt);
    }
    void listLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QCOMPARE(Shown(ParseListLine(line, QDate(2024, 6, 15))), expected);
    }

    void wholeListing()
    {
        // Mixes CR LF and bare LF endings. Of the four lines, the folder itself and the broken one
        // are skipped without ending the parse, which leaves a and b in their original order.
        const QByteArray listing = "type=dir; a\r\ntype=cdir; .\r\ntype=file;size=2; b\nbroken\r\n";
        const QList<FtpListEntry> entries = ParseListing(listing, true, QDate(2024, 6, 15));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(Shown(entries[0]), Shown(Entry("a", true, -1, QDateTime())));
        QCOMPARE(Shown(entries[1]), Shown(Entry("b", false, 2, QDateTime())));
    }
};

QTEST_GUILESS_MAIN(FtpListingTest)
#include "test_ftplisting.moc"
