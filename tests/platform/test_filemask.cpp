/*
 * Checks file masks against whole names: a star stands for any run of characters, even none, a
 * question mark for exactly one, and brackets for one character of a set or range. Letters match
 * in either case, but only ASCII ones. A malformed mask can still be built; the error comes when
 * it is matched, and the second pair of functions checks its text and position.
 */
#include "platform/Error.h"
#include "platform/FileMask.h"

#include <QTest>

class FileMaskTest : public QObject {
    Q_OBJECT
private slots:
    void matches_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ext any case") << "*.doc" << "report.DOC" << true;
        QTest::newRow("prefix") << "temp*" << "tempnote.doc" << true;
        QTest::newRow("prefix not inside") << "temp*" << "mytemp" << false;
        // The dot is an ordinary character, so this mask doesn't match a name without one.
        QTest::newRow("star dot star needs a dot") << "*.*" << "README" << false;
        QTest::newRow("star dot star") << "*.*" << "a.b" << true;
        QTest::newRow("whole name only") << "*.txt" << "a.txt.bak" << false;
        QTest::newRow("star matches empty") << "*" << "" << true;
        QTest::newRow("star matches all") << "*" << "any thing" << true;
        QTest::newRow("stars in a row") << "**.c" << "x.c" << true;
        QTest::newRow("question one") << "?" << "a" << true;
        QTest::newRow("question not two") << "?" << "ab" << false;
        QTest::newRow("question not none") << "?" << "" << false;
        QTest::newRow("question inside") << "a?c" << "aXc" << true;
        QTest::newRow("dot is literal") << "a.b" << "aXb" << false;
        QTest::newRow("backtracking") << "*a*b*c" << "xaxbxbc" << true;
        // The star has to give way step by step: "ab" fails at the first two letters and fits only
        // at the third, where the name also ends.
        QTest::newRow("backtracking repeated prefix") << "*ab" << "aaab" << true;
        QTest::newRow("backtracking fails") << "*ab*cd" << "abxcxd" << false;
        QTest::newRow("set") << "[ab]" << "b" << true;
        QTest::newRow("set miss") << "[ab]" << "c" << false;
        QTest::newRow("range folded") << "[a-c]*" << "Beta" << true;
        QTest::newRow("range upper folded") << "[A-C]x" << "bX" << true;
        QTest::newRow("range miss") << "[a-c]*" << "delta" << false;
        QTest::newRow("negated") << "[!a-c]*" << "delta" << true;
        // Case is folded before the set is negated: A counts as a, lies in a-c and is therefore
        // excluded.
        QTest::newRow("negated folded miss") << "[!a-c]*" << "Alpha" << false;
        // With nothing before it, the hyphen can't form a range.
        QTest::newRow("hyphen first is literal") << "[-a]" << "-" << true;
        QTest::newRow("bang not first is literal") << "[a!]" << "!" << true;
        QTest::newRow("closing bracket alone is literal") << "a]" << "a]" << true;
        QTest::newRow("non-ascii exact") << u8"é*" << u8"é.txt" << true;
        QTest::newRow("non-ascii not folded") << u8"É.txt" << u8"é.txt" << false;
    }
    void matches()
    {
        QFETCH(QString, mask);
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(FileMask(mask).Matches(name), expected);
        // MatchesMask takes the name first and the mask second; both are strings, so swapped
        // arguments would still compile.
        QCOMPARE(MatchesMask(name, mask), expected);
    }

    void invalidMaskRaisesWhenMatched_data()
    {
        QTest::addColumn<QString>("mask");
        // Where the opening bracket of the faulty set stands, counted from 1, not where the fault
        // shows: in "x[a-]" it is 2, though the range breaks off later.
        QTest::addColumn<int>("position");
        QTest::newRow("never closed") << "[abc" << 1;
        QTest::newRow("never closed after text") << "*.[" << 3;
        QTest::newRow("negated never closed") << "a[!" << 2;
        QTest::newRow("empty set") << "x[]" << 2;
        QTest::newRow("empty negated set") << "[!]" << 1;
        // A hyphen before the closing bracket is an error, unlike one at the start of a set.
        QTest::newRow("range without end") << "x[a-]" << 2;
    }
    void invalidMaskRaisesWhenMatched()
    {
        QFETCH(QString, mask);
        QFETCH(int, position);
        const FileMask compiled(mask);  // compiling alone never raises
        // IsValid() lets a caller find a bad mask without having to catch the error.
        QVERIFY(!compiled.IsValid());
        try {
            compiled.Matches(u"name");
            QFAIL("no error raised");
        } catch (const Error& e) {
            QCOMPARE(e.Message(), QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(position));
        }
    }
};

QTEST_GUILESS_MAIN(FileMaskTest)
#include "test_filemask.moc"
