#include "platform/LogSink.h"

#include <QTest>

// Counts the updates of the pane, so a test sees that the oldest lines go in one.
class CountingPane : public MemoryLogPane {
public:
    int Removals = 0;

protected:
    void RemoveOldestLines(int count) override
    {
        ++Removals;
        MemoryLogPane::RemoveOldestLines(count);
    }
};

class LogSinkTest : public QObject {
    Q_OBJECT
private slots:
    void paneDropsTheOldestLinesPastTheLimit()
    {
        CountingPane pane;
        for (int i = 1; i <= 8000; ++i)
            pane.AppendLine(QString::number(i));
        QCOMPARE(pane.Lines().size(), 8000);
        QCOMPARE(pane.Removals, 0);

        pane.AppendLine(QStringLiteral("8001"));  // the 8001st line drops the 2001 oldest at once
        QCOMPARE(pane.Removals, 1);
        QCOMPARE(pane.Lines().size(), 6000);
        QCOMPARE(pane.Lines().first(), QStringLiteral("2002"));
        QCOMPARE(pane.Lines().last(), QStringLiteral("8001"));

        // It happens again each time the pane passes the limit.
        for (int i = 8002; i <= 10002; ++i)
            pane.AppendLine(QString::number(i));
        QCOMPARE(pane.Lines().size(), 8001 - 2001);
        QCOMPARE(pane.Removals, 2);
        QCOMPARE(pane.Lines().first(), QStringLiteral("4003"));
        QCOMPARE(pane.Lines().last(), QStringLiteral("10002"));
    }
};

QTEST_GUILESS_MAIN(LogSinkTest)
#include "test_logsink.moc"
