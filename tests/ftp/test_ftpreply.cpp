/*
 * Feeds server reply lines one at a time to FtpReplyParser and checks the state after each: More
 * until the last line, then Complete, or Invalid straight away. Each row of framing_data drives
 * one run of framing, which calls Take for the code and the lines as they were fed, then gives the
 * same parser a second reply.
 */
#include "ftp/FtpReply.h"

#include <QTest>

class FtpReplyTest : public QObject {
    Q_OBJECT
private slots:
    // A reply is complete at its last line and not before; text that is no reply is refused at once.
    void framing_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("code");  // 0: the first line is refused
        QTest::newRow("one line") << QStringList{"200 Command okay."} << 200;
        QTest::newRow("bare code") << QStringList{"226"} << 226;
        QTest::newRow("two lines") << QStringList{"230-Welcome", "230 Logged in."} << 230;
        // What ends a reply is the opening code followed by a blank or by nothing. The padded 220,
        // the different code 221 and the second "220-" all fail that, so the fifth line, "220 ",
        // is the one that completes it.
        QTest::newRow("code-like lines inside")
            << QStringList{"220-Hello", " 220 padded", "221 another code", "220-still going", "220 "} << 220;
        QTest::newRow("ended by a bare code") << QStringList{"211-Features:", " UTF8", "211"} << 211;
        QTest::newRow("empty line inside") << QStringList{"214-Help", "", "214 Done"} << 214;
        QTest::newRow("not a reply") << QStringList{"hello"} << 0;
        QTest::newRow("code out of range") << QStringList{"600 odd"} << 0;
        QTest::newRow("letter after code") << QStringList{"200x"} << 0;
        QTest::newRow("two digits") << QStringList{"20 short"} << 0;
    }
    void framing()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, code);
        FtpReplyParser parser;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const FtpReplyParser::State state = parser.Add(lines[i]);
            // Rows with code 0 return after their first line, so Take is reached only with a
            // completed reply.
            if (code == 0) {
                QCOMPARE(state, FtpReplyParser::State::Invalid);
                return;
            }
            const bool last = i == lines.size() - 1;
            QCOMPARE(state, last ? FtpReplyParser::State::Complete : FtpReplyParser::State::More);
        }
        const FtpReply reply = parser.Take();
        QCOMPARE(reply.Code, code);
        QCOMPARE(reply.Lines, lines);

        // The parser starts afresh after Take.
        QCOMPARE(parser.Add("250 Next."), FtpReplyParser::State::Complete);
        const FtpReply next = parser.Take();
        QCOMPARE(next.Code, 250);
        QCOMPARE(next.Kind(), 2);
        QCOMPARE(next.Lines, QStringList{"250 Next."});
    }
};

QTEST_GUILESS_MAIN(FtpReplyTest)
#include "test_ftpreply.moc"
