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

    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("commands");  // "b:", "v:" or "r:" and the name
        QTest::addColumn<QString>("folder");
        const QString program = QStringLiteral("/opt/ferrilo/ferrilo");
        QTest::newRow("none") << QStringList{program, "-to=/x"} << QStringList{} << "/x";
        QTest::newRow("each kind, in order")
            << QStringList{program, "-restore=C", "-set=A", "-verify= B \t", "-to=/r"}
            << QStringList{"r:C", "b:A", "v:B"} << "/r";
        QTest::newRow("behind other characters") << QStringList{program, "x-verify=Docs"} << QStringList{"v:Docs"}
                                                 << "";
        QTest::newRow("the first switch in an argument counts")
            << QStringList{program, "-verify=a-set=b", "-set=c-restore=d"}
            << QStringList{"v:a-set=b", "b:c-restore=d"} << "";
        QTest::newRow("other letter case is none") << QStringList{program, "-Verify=A", "-RESTORE=B"}
                                                   << QStringList{} << "";
        QTest::newRow("the last -to= counts, trimmed") << QStringList{program, "-to=/a", "  -to= /b c  "}
                                                       << QStringList{} << "/b c";
        QTest::newRow("-to= behind other characters") << QStringList{program, "-to=/a", "x-to=/b"}
                                                      << QStringList{} << "/b";
    }
    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, commands);
        QFETCH(QString, folder);
        QStringList found;
        for (const SetCommand& command : SetCommands(arguments)) {
            const char* kind = command.Command == SetCommand::Backup ? "b:"
                : command.Command == SetCommand::Verify              ? "v:"
                                                                     : "r:";
            found.append(kind + command.Name);
        }
        QCOMPARE(found, commands);
        QCOMPARE(RestoreFolderArgument(arguments), folder);
    }
};

QTEST_GUILESS_MAIN(SetArgumentsTest)
#include "test_setarguments.moc"
