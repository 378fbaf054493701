#include "ui/SetArguments.h"

#include <QTest>

class SetArgumentsTest : public QObject {
    Q_OBJECT
private slots:
    void names_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("names");
        const QString program = QStringLiteral("/opt/ferrilo/ferrilo");
        QTest::newRow("none") << QStringList{program} << QStringList{};
        QTest::newRow("plain") << QStringList{program, "-set=Docs"} << QStringList{"Docs"};
        QTest::newRow("quoted blanks") << QStringList{program, "  -set=  My Docs \t"} << QStringList{"My Docs"};
        QTest::newRow("control characters trimmed")
            << QStringList{program, QStringLiteral("-set=\x01" "Docs\r\n")} << QStringList{"Docs"};
        QTest::newRow("inner blanks kept") << QStringList{program, "-set=a  b"} << QStringList{"a  b"};
        QTest::newRow("behind other characters") << QStringList{program, "x-set=Docs"} << QStringList{"Docs"};
        QTest::newRow("other letter case is no -set=") << QStringList{program, "-SET=Docs", "-Set=Docs"}
                                                        << QStringList{};
        QTest::newRow("rest after the first -set=") << QStringList{program, "-set=a-set=b"}
                                                    << QStringList{"a-set=b"};
        QTest::newRow("empty name still counts") << QStringList{program, "-set=", "-set=   "}
                                                 << QStringList{"", ""};
        QTest::newRow("order kept, others skipped")
            << QStringList{program, "-set=B", "-v", "-set=A", "Docs"} << QStringList{"B", "A"};
        QTest::newRow("program name is never an argument") << QStringList{"/tmp/-set=x/ferrilo"}
                                                           << QStringList{};
        QTest::newRow("name keeps its letter case") << QStringList{program, "-set=dOCS"}
                                                    << QStringList{"dOCS"};
    }
    void names()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, names);
        QCOMPARE(SetArgumentNames(arguments), names);
    }
};

QTEST_GUILESS_MAIN(SetArgumentsTest)
#include "test_setarguments.moc"
