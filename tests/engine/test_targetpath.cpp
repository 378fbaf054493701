/*
 * Checks how target names and the paths below a target are formed. One half feeds TargetNameOf a
 * set name, a timestamp flag and a time, and sets the default locale because the function takes no
 * locale argument. The other half sends a file's path through ItemBaseDir, RelativeCut and
 * RelPathPart in turn, and separately through FullPathPart. The _data slots supply rows to the
 * slots they are named after, which Qt Test runs once per row. The default locale is shared by the
 * whole process, so the name tests put the C locale back as their last step.
 */
#include "engine/TargetPath.h"
#include "platform/DateTimeText.h"
#include "platform/PathText.h"

#include <QLocale>
#include <QTest>

class TargetPathTest : public QObject {
    Q_OBJECT
private slots:
    void targetName_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("timestamp");
        QTest::addColumn<QDateTime>("lastRun");
        QTest::addColumn<QString>("expected");
        const QDateTime afternoon(QDate(2004, 3, 5), QTime(14, 7, 9));
        const QDateTime midnight(QDate(2004, 3, 5), QTime(0, 0));
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("no timestamp") << QLocale::c() << false << afternoon << "Docs";
        // Date and time come out as runs of letters and digits joined by underscores. 5 March
        // 2004, 14:07:09 gives 5_Mar_2004 and then 14_07_09 in the C locale, while the German row
        // expects 05_03_2004 for the same day.
        QTest::newRow("C locale") << QLocale::c() << true << afternoon << "Docs_5_Mar_2004_14_07_09";
        QTest::newRow("midnight has the date only") << QLocale::c() << true << midnight << "Docs_5_Mar_2004";
        QTest::newRow("German") << german << true << afternoon << "Docs_05_03_2004_14_07_09";
        QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << true
                                << QDateTime(QDate(2004, 2, 5), QTime(1, 2, 3)) << "Docs_05_02_2004_01_02_03";
    }
    void targetName()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, timestamp);
        QFETCH(QDateTime, lastRun);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        QCOMPARE(TargetNameOf(QStringLiteral("Docs"), timestamp, DateTimeFromQDateTime(lastRun)), expected);
        QLocale::setDefault(QLocale::c());
    }

    void targetNameHoldsOnlyAsciiLettersAndDigits()
    {
        const double lastRun = DateTimeFromQDateTime(QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9)));
        for (const QLocale& locale : {QLocale(QLocale::Korean, QLocale::SouthKorea),
                                      QLocale(QLocale::Chinese, QLocale::China),
                                      QLocale(QLocale::Bulgarian, QLocale::Bulgaria)}) {
            QLocale::setDefault(locale);
            const QString name = TargetNameOf(QStringLiteral("Döcs 1"), true, lastRun);
            QVERIFY2(name.startsWith(QStringLiteral("Döcs 1_")), qPrintable(name));  // the name is kept
            // "Döcs 1_" is 7 UTF-16 units long, ö being one of them, so mid(7) leaves just the
            // stamp. The ö belongs to the user's own name and must not fail the ASCII check below.
            const QString stamp = name.mid(7);
            // Without the year check, a stamp stripped of everything foreign, even an empty one,
            // would pass the loop below.
            QVERIFY2(stamp.contains(QStringLiteral("2004")), qPrintable(name));
            // isLetterOrNumber alone also accepts Hangul, Han and Cyrillic letters, hence the
            // extra bound of 128.
            for (const QChar c : stamp)
                QVERIFY2(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_'), qPrintable(name));
        }
        QLocale::setDefault(QLocale::c());
    }

    void relativePart_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("fullPath");
        const QString s = PathSeparator;
        // Rows are written with slashes and converted to the platform's separator, so one table
        // serves each platform.
        const auto p = [&](const char* text) { return QString::fromLatin1(text).replace(u'/', s); };
        QTest::newRow("folder item") << p("/data/docs") << 16 << p("/data/docs/sub/f.txt")
                                     << p("docs/sub/f.txt") << p("data/docs/sub/f.txt");
        // A separator at the end of the item drops the folder's own name from the relative path:
        // docs/sub/f.txt in the row above becomes sub/f.txt here.
        QTest::newRow("folder item with separator") << p("/data/docs/") << 16 << p("/data/docs/sub/f.txt")
                                                    << p("sub/f.txt") << p("data/docs/sub/f.txt");
        QTest::newRow("file item") << p("/data/x.txt") << 0 << p("/data/x.txt") << p("data/x.txt")
                                   << p("data/x.txt");
        QTest::newRow("missing item counts as folder") << p("/data/gone") << -1 << p("/data/gone/y")
                                                       << p("gone/y") << p("data/gone/y");
        QTest::newRow("root") << p("/") << 16 << p("/x.txt") << p("x.txt") << p("x.txt");
        QTest::newRow("file at the root") << p("/x.txt") << 0 << p("/x.txt") << p("x.txt") << p("x.txt");
        // The full path keeps the drive but writes its colon as a tilde, C:/ becoming C~/. The row
        // with /a:b shows that other colons stay.
        QTest::newRow("drive folder") << p("C:/data/docs") << 16 << p("C:/data/docs/f.txt")
                                      << p("docs/f.txt") << p("C~/data/docs/f.txt");
        QTest::newRow("drive root") << p("C:/") << 16 << p("C:/x.txt") << p("x.txt") << p("C~/x.txt");
        QTest::newRow("colon that is no drive") << p("/a:b") << 16 << p("/a:b/c:d") << p("a:b/c:d")
                                                << p("a:b/c:d");
        QTest::newRow("network share") << p("//server/share") << 16 << p("//server/share/f")
                                       << p("share/f") << p("server/share/f");
    }
    void relativePart()
    {
        QFETCH(QString, item);
        QFETCH(int, attributes);
        QFETCH(QString, file);
        QFETCH(QString, relPath);
        QFETCH(QString, fullPath);
        // The cut is worked out from the item and then applied to the file. For item /data/docs
        // and file /data/docs/sub/f.txt it removes /data/ and leaves docs/sub/f.txt.
        QCOMPARE(RelPathPart(file, RelativeCut(ItemBaseDir(item, attributes))), relPath);
        QCOMPARE(FullPathPart(file), fullPath);
    }
};

QTEST_GUILESS_MAIN(TargetPathTest)
#include "test_targetpath.moc"
