// Timestamps read back from backup names, and the file list a backup carries.
#include "history/BackupHistory.h"
#include "history/BackupStamp.h"
#include "history/FileList.h"
#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"

#include <QLocale>
#include <QTest>

// Stamps and file lists are written and read back through their paired functions, and the readers
// return an optional, so foreign text gives no value instead of a wrong one. FilesAtPoint works on
// plain name lists here, with no backup on disk.
class TestBackupStamp : public QObject {
    Q_OBJECT
private slots:
    void StampsReadBack_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        for (const char* locale : {"C", "en_US", "de_DE", "fr_FR", "ja_JP"}) {
            for (const char* time : {"2026-12-13T15:39:07", "2026-12-13T00:00:00", "1980-01-01T00:00:00", "2004-03-05T00:00:01"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(locale, time))) << locale << time;
        }
    }
    void StampsReadBack()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        // The default locale is process-wide: it is set before the stamp is written and put back
        // before the checks, because a failing QVERIFY2 returns at once and would leave it set for
        // later tests.
        QLocale::setDefault(QLocale(locale));
        const double days = DateTimeFromQDateTime(QDateTime::fromString(time, Qt::ISODate));
        const QString stamp = StampText(days);
        const auto read = StampTime(stamp);
        QLocale::setDefault(QLocale::c());
        QVERIFY2(read.has_value(), qPrintable(stamp));
        // Compared as date-times, not as doubles, since a fraction of a day such as 15:39:07 need
        // not come back bit for bit.
        QCOMPARE(QDateTimeFromDateTime(*read), QDateTimeFromDateTime(days));
    }

    void NoStamps()
    {
        QLocale::setDefault(QLocale::c());
        for (const char* text : {"", "13_Dec_2026_15_39", "13_Dec_2026_15_39_07_1", "31_Feb_2026", "x13_Dec_2026", "13_Dcx_2026"})
            QVERIFY2(!StampTime(QString::fromLatin1(text)), text);
        // A round trip passes with any format both sides share, so this pins the text itself:
        // English month name, fields joined by underscores.
        QCOMPARE(StampText(DateTimeFromQDateTime(QDateTime::fromString("2026-12-13T15:39:07", Qt::ISODate))),
                 QStringLiteral("13_Dec_2026_15_39_07"));
    }

    void ListsReadBack()
    {
        FileList list;
        list.Kind = BackupKind::Incremental;
        list.Written = DateTimeFromQDateTime(QDateTime::fromString("2026-12-14T15:45:00", Qt::ISODate));
        list.ChangesSince = DateTimeFromQDateTime(QDateTime::fromString("2026-12-13T15:39:00", Qt::ISODate));
        // Names that a plain text list could spoil: a line break would split an entry, a literal
        // "%25" must not come back as "%", and the bytes ff fe are not valid UTF-8.
        list.Files = {QStringLiteral("docs/a.txt"), QStringLiteral("docs/line\nbreak%25"),
                      PathFromBytes(QByteArrayView("docs/\xff\xfe latin")), QStringLiteral("docs/ünï")};
        const QByteArray text = FileListText(list);
        const auto read = ReadFileListText(text);
        QVERIFY(read.has_value());
        QCOMPARE(read->Files, list.Files);
        QCOMPARE(read->Kind, list.Kind);
        QCOMPARE(QDateTimeFromDateTime(read->Written), QDateTimeFromDateTime(list.Written));
        QCOMPARE(QDateTimeFromDateTime(read->ChangesSince), QDateTimeFromDateTime(list.ChangesSince));
        QCOMPARE(PathBytes(read->Files[2]), QByteArray("docs/\xff\xfe latin"));
        // A cut list is no list: it would leave files out.
        QVERIFY(!ReadFileListText(text.chopped(3)));
        QVERIFY(!ReadFileListText("something else\n"));
        // A list with no files is still a list and must differ from unreadable text, which gives
        // no value.
        FileList empty;
        QVERIFY(ReadFileListText(FileListText(empty)).has_value());
    }

    void PointPicksNewestHolder()
    {
        // full: a b c; inc1: b; inc2: d (c deleted before it, its list says so).
        const std::vector<std::vector<QString>> files = {{"a", "b", "c", FileListName()}, {"b"}, {"d", FileListName()}};
        const std::vector<QString> selected = {"a", "b", "d"};
        const auto picked = FilesAtPoint(files, &selected);
        // Pairs are backup index, then file index within it. b is in the full backup at {0, 1} and
        // in inc1 at {1, 0}; the newer one wins.
        const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 0}, {1, 0}, {2, 0}};
        QCOMPARE(picked, expected);
        // Without a list everything the chain holds comes back.
        QCOMPARE(FilesAtPoint(files, nullptr).size(), std::size_t(4));
    }
};

QTEST_GUILESS_MAIN(TestBackupStamp)
#include "test_backupstamp.moc"
