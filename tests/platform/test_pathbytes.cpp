/*
 * Checks that a file name's bytes survive the way into a QString and back, whether or not they are
 * UTF-8, and that the readable form escapes bad bytes and newlines. One table drives the round
 * trip; the other tests compare names that could collide and the text to show.
 */
#include "platform/PathBytes.h"

#include <QTest>

class PathBytesTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ascii") << QByteArray("/home/me/a b.txt") << true;
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80") << true;
        QTest::newRow("latin-1") << QByteArray("Fotos \xe9t\xe9") << false;
        QTest::newRow("replacement char itself") << QByteArray("caf\xef\xbf\xbd.txt") << true;
        QTest::newRow("cut sequence at end") << QByteArray("a\xc3") << false;
        // An overlong coding of '/': taken as valid, it would put a separator into the name.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80x") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        // The UTF-8 pattern of the lone surrogate U+DCE9: it must come back as these three bytes,
        // not as the single byte 0xE9.
        QTest::newRow("bytes that look escaped") << QByteArray("\xed\xb3\xa9") << false;
        QTest::newRow("newline and backslash") << QByteArray("a\nb\\c") << true;
    }
    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString text = PathFromBytes(bytes);
        QCOMPARE(PathBytes(text), bytes);
        QCOMPARE(IsUtf8Path(text), utf8);
        if (utf8)
            QCOMPARE(text, QString::fromUtf8(bytes));
    }

    void distinctNamesStayDistinct()
    {
        // A Latin-1 name and a name really holding U+FFFD must not decode alike.
        QVERIFY(PathFromBytes("caf\xe9.txt") != PathFromBytes("caf\xef\xbf\xbd.txt"));
    }

    void readableForm()
    {
        QCOMPARE(ReadablePath(PathFromBytes("Fotos \xe9t\xe9")), QStringLiteral("Fotos \\xe9t\\xe9"));
        // The escape is \x0a; the b after it is the name's own letter.
        QCOMPARE(ReadablePath(PathFromBytes("a\nb")), QStringLiteral("a\\x0ab"));
        QCOMPARE(ReadablePath(QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9"));
    }
};

QTEST_APPLESS_MAIN(PathBytesTest)
#include "test_pathbytes.moc"
