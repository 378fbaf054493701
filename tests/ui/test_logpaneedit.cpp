#include "ui/LogPaneEdit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

class LogPaneEditTest : public QObject {
    Q_OBJECT
private slots:
    void linesAppendAtTheEnd()
    {
        LogPaneEdit pane;
        QVERIFY(pane.Lines().isEmpty());
        pane.AppendLine(QStringLiteral("Docs: Starting"));
        pane.AppendLine(QStringLiteral("Docs: /home/me/a.txt"));
        // Lines not shown yet are already the pane's lines.
        QCOMPARE(pane.Lines(), (QStringList{"Docs: Starting", "Docs: /home/me/a.txt"}));
        pane.FlushLines();
        QCOMPARE(pane.toPlainText(), QStringLiteral("Docs: Starting\nDocs: /home/me/a.txt"));
        // The user's cursor at the start does not move where lines go.
        pane.moveCursor(QTextCursor::Start);
        pane.AppendLine(QStringLiteral("Docs: Finished"));
        pane.FlushLines();
        QCOMPARE(pane.Lines(), (QStringList{"Docs: Starting", "Docs: /home/me/a.txt", "Docs: Finished"}));
        QCOMPARE(pane.toPlainText().count(u'\n'), 2);
    }

    void limitDropsTheOldestLinesAtOnce_data()
    {
        QTest::addColumn<int>("appended");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("firstKept");
        QTest::newRow("at the limit") << 8000 << 8000 << 0;
        QTest::newRow("one past") << 8001 << 6000 << 2001;
        QTest::newRow("past twice") << 8001 + 2001 << 6000 << 4002;
    }
    void limitDropsTheOldestLinesAtOnce()
    {
        QFETCH(int, appended);
        QFETCH(int, kept);
        QFETCH(int, firstKept);
        LogPaneEdit pane;
        int changes = 0;
        for (int i = 0; i < appended - 1; ++i)
            pane.AppendLine(QStringLiteral("S: line %1").arg(i));
        // The lines so far are shown; the last one and the removal it causes reach the document.
        pane.FlushLines();
        connect(pane.document(), &QTextDocument::contentsChange, &pane, [&changes] { ++changes; });
        pane.AppendLine(QStringLiteral("S: line %1").arg(appended - 1));
        pane.FlushLines();
        QCOMPARE(pane.toPlainText().count(u'\n') + 1, kept);
        const QStringList lines = pane.Lines();
        QCOMPARE(lines.size(), kept);
        QCOMPARE(lines.first(), QStringLiteral("S: line %1").arg(firstKept));
        QCOMPARE(lines.last(), QStringLiteral("S: line %1").arg(appended - 1));
        // The last append and the removal it causes: two updates, not one per removed line.
        QVERIFY(changes <= 2);
    }

    // The record of a run cannot be typed over; it can be searched (round from the end), and its
    // "!!!" lines are drawn in the error colour, the others not.
    void readOnlySearchableAndFailuresStandOut()
    {
        LogPaneEdit pane;
        pane.resize(400, 200);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        for (const char* line : {"S: Starting", "S: /a/x.txt", "S: !!!Couldn't open /a/y.txt", "S: /b/x.txt", "S: Finished"})
            pane.AppendLine(QString::fromLatin1(line));
        pane.FlushLines();
        pane.setFocus();
        QTest::keyClicks(&pane, "typed");
        QCOMPARE(pane.Lines().size(), 5);
        QVERIFY(!pane.toPlainText().contains("typed"));

        QVERIFY(pane.FindText("x.txt"));
        QCOMPARE(pane.textCursor().block().text(), QStringLiteral("S: /a/x.txt"));
        QVERIFY(pane.FindText("x.txt"));
        QCOMPARE(pane.textCursor().block().text(), QStringLiteral("S: /b/x.txt"));
        QVERIFY(pane.FindText("x.txt"));
        QCOMPARE(pane.textCursor().block().text(), QStringLiteral("S: /a/x.txt"));
        QVERIFY(!pane.FindText("nowhere"));

        const auto colourOf = [&](int block) {
            const QList<QTextLayout::FormatRange> formats = pane.document()->findBlockByNumber(block).layout()->formats();
            return formats.isEmpty() ? QColor() : formats.first().format.foreground().color();
        };
        QVERIFY(colourOf(2).isValid() && colourOf(2).red() > colourOf(2).green());
        QVERIFY(!colourOf(1).isValid());
    }

    void limitCountsLinesTheUserLeft()
    {
        // The user may edit the pane; the rule applies to the lines it holds now.
        LogPaneEdit pane;
        pane.setPlainText(QStringList(7999, QStringLiteral("typed")).join(u'\n'));
        pane.AppendLine(QStringLiteral("S: a"));
        QCOMPARE(pane.Lines().size(), 8000);
        pane.AppendLine(QStringLiteral("S: b"));
        QCOMPARE(pane.Lines().size(), 6000);
        QCOMPARE(pane.Lines().last(), QStringLiteral("S: b"));
    }

    void scrollsToTheNewestLine()
    {
        LogPaneEdit pane;
        pane.resize(300, 120);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        for (int i = 0; i < 200; ++i)
            pane.AppendLine(QStringLiteral("S: line %1").arg(i));
        pane.FlushLines();
        QScrollBar* bar = pane.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        // Left to itself the pane shows the waiting line soon, and scrolls to it.
        pane.AppendLine(QStringLiteral("S: newest"));
        const int before = bar->maximum();
        QTRY_VERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(pane.document()->lastBlock().text(), QStringLiteral("S: newest"));
    }
};

QTEST_MAIN(LogPaneEditTest)
#include "test_logpaneedit.moc"
