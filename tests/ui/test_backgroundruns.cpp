// Runs in the background as the user sees them in the real window: the event loop keeps turning
// during a large file, Abort ends a run inside a file and leaves the previous copy, the progress bar
// only grows and ends at the total, the actions follow the current set's state, and each set's row
// tells how its last run ended.
#include "support_dialogs.h"
#include "support_runfixture.h"

#include "ui/FRMainUnit.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// A file of text lines, real data (no holes), so reading, zipping and copying it takes real work.
constexpr qint64 BigSize = 160LL << 20;

void WriteBigFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray block;
    for (int line = 0; block.size() < (1 << 20); ++line)
        block += QByteArray::number(line * 7919 % 100003) + " a line of the big file\n";
    block.truncate(1 << 20);
    for (qint64 written = 0; written < BigSize; written += block.size())
        QVERIFY(file.write(block) == block.size());
}

QAction* Action(TMainForm& form, const char* name)
{
    return form.findChild<QAction*>(QLatin1String(name));
}

// The run of the set at position, or null.
const BackgroundRun* RunOf(TMainForm& form, const QString& name)
{
    return form.Catalogue.JobOf(Listed(form, name));
}

}  // namespace

class BackgroundRunsTest : public QObject {
    Q_OBJECT

    RunFixture fixture;
    QString big;

    // The set Big over the big file: its last measured size is the file's, so a total is known.
    void WriteBigSet(const QString& options) const
    {
        fixture.WriteSet(QStringLiteral("Big"), {fixture.folder.Path(QStringLiteral("big"))}, options);
        QByteArray text = fixture.folder.ReadFile(QStringLiteral("Big"));
        text.replace("size=7\n", "size=" + QByteArray::number(BigSize) + "\n");
        fixture.folder.WriteFile(QStringLiteral("Big"), text);
    }

private slots:
    void initTestCase()
    {
        big = fixture.folder.Path(QStringLiteral("big/big.bin"));
        WriteBigFile(big);
    }

    void windowStaysAliveAndProgressGrowsDuringALargeFile()
    {
        // One deflated archive: the run is busy with one file for all its length.
        WriteBigSet(QStringLiteral("targettype=0\ncompress=1\n"));
        QDir().mkpath(fixture.folder.Path(QStringLiteral("target")));
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* bar = form.findChild<QProgressBar*>(QStringLiteral("RunProgressBar"));
        QList<int> values;
        connect(bar, &QProgressBar::valueChanged, this, [&values](int value) {
            if (value >= 0)  // a reset shows no value
                values << value;
        });
        Select(form, QStringLiteral("Big"));

        // A timer that should fire every 10 ms: the longest gap between its turns is how long the
        // window could not repaint or answer.
        QElapsedTimer sinceLastTurn;
        qint64 longestGap = 0;
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceLastTurn.restart());
            ++turns;
        });
        QElapsedTimer runTime;
        runTime.start();
        Trigger(form, "JobsBackup");
        sinceLastTurn.start();
        ticker.start(10);
        WaitForRuns(form);
        ticker.stop();
        qInfo("run of %lld ms, %d turns of the event loop, longest gap %lld ms", runTime.elapsed(), turns,
              longestGap);

        QCOMPARE(LogLines(form).last(), QStringLiteral("Big: Finished"));
        QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
        QVERIFY(!values.isEmpty());
        QVERIFY2(std::is_sorted(values.begin(), values.end()), qPrintable(QString::number(values.size())));
        QCOMPARE(values.last(), bar->maximum());
        // With nothing running the status bar reads "Ready" again.
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusPanel"))->text(), QStringLiteral("Ready"));
        QVERIFY(!bar->isVisible());
    }

    // Zip workers name the file they read: while the big file is deflated the status bar names it,
    // not a small file queued behind it; with a known size the total shows from the start, without
    // one the bar is busy until the walk has counted it. At the window's first size the figures
    // and the time left stay whole and only the (long) path gives way.
    void statusNamesTheFileUnderWay_data()
    {
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("size known") << true;
        QTest::newRow("first run") << false;
    }
    void statusNamesTheFileUnderWay()
    {
        QFETCH(bool, sizeKnown);
        const QString deep = fixture.folder.Path(
            QStringLiteral("mixed/a folder with a long name that a status bar cannot show whole/and another one below it"));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::remove(deep + QStringLiteral("/big.bin")) || !QFile::exists(deep + QStringLiteral("/big.bin")));
        QVERIFY(QFile::link(big, deep + QStringLiteral("/big.bin")) || QFile::copy(big, deep + QStringLiteral("/big.bin")));
        // Items are walked in order: the small files are queued while the big one is deflated.
        for (int i = 0; i < 20; ++i)
            fixture.folder.MakeDataFile(QStringLiteral("small/small%1.txt").arg(i), 1000);
        fixture.WriteSet(QStringLiteral("Mixed"),
                         {fixture.folder.Path(QStringLiteral("mixed")), fixture.folder.Path(QStringLiteral("small"))},
                         QStringLiteral("targettype=0\ncompress=1\n"));
        QByteArray text = fixture.folder.ReadFile(QStringLiteral("Mixed"));
        text.replace("size=7\n", "size=" + QByteArray::number(sizeKnown ? BigSize + 20000 : 0) + "\n");
        fixture.folder.WriteFile(QStringLiteral("Mixed"), text);
        QDir(fixture.folder.Path(QStringLiteral("target"))).removeRecursively();
        QDir().mkpath(fixture.folder.Path(QStringLiteral("target")));

        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(724, 455));
        auto* bar = form.findChild<QProgressBar*>(QStringLiteral("RunProgressBar"));
        auto* panel = form.findChild<QLabel*>(QStringLiteral("StatusPanel"));
        Select(form, QStringLiteral("Mixed"));
        struct Sample {
            QString Text, Full;
            int Maximum;
        };
        QList<Sample> samples;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (Running(form, QStringLiteral("Mixed")))
                samples << Sample{panel->text(), panel->toolTip(), bar->maximum()};
        });
        Trigger(form, "JobsBackup");
        samples << Sample{panel->text(), panel->toolTip(), bar->maximum()};
        sampler.start(20);
        WaitForRuns(form);
        sampler.stop();
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QVERIFY(samples.size() > 5);

        // The first look: a total and a bar that measures, or a busy bar and no total.
        QCOMPARE(samples.first().Maximum > 0, sizeKnown);
        QCOMPARE(samples.first().Full.contains(QStringLiteral(" of ")), sizeKnown);
        int namingBig = 0;
        for (const Sample& sample : std::as_const(samples)) {
            QVERIFY2(panel->fontMetrics().horizontalAdvance(sample.Text) <= panel->contentsRect().width(),
                     qPrintable(sample.Text));
            if (sample.Full.contains(QStringLiteral(" left")))
                QVERIFY2(sample.Text.contains(QStringLiteral(" left")), qPrintable(sample.Text));
            // Named while its bytes are read: the small files walked after it are queued, not under way.
            if (sample.Full.contains(QStringLiteral("/big.bin"))) {
                ++namingBig;
                QVERIFY2(sample.Text.endsWith(QStringLiteral("/big.bin")) && sample.Text.contains(QStringLiteral("…")),
                         qPrintable(sample.Text));
            }
        }
        // A share, not a majority: on a busy machine the samples before and after the read can
        // outnumber those during it (seen at 14 of 28).
        QVERIFY2(namingBig * 4 > samples.size(), qPrintable(QStringLiteral("%1 of %2").arg(namingBig).arg(samples.size())));
        // Without a known size the walk's count gives the total once it is over.
        QVERIFY(std::any_of(samples.begin(), samples.end(), [](const Sample& s) {
            return s.Maximum > 0 && s.Full.contains(QStringLiteral(" of ")) && s.Full.contains(QStringLiteral(" left"));
        }));
    }

    void abortInsideALargeFileKeepsThePreviousCopy()
    {
        WriteBigSet(QString());
        const QString copy = fixture.folder.Path(QStringLiteral("target/Big/big/big.bin"));
        QDir().mkpath(QFileInfo(copy).path());
        {
            QFile previous(copy);
            QVERIFY(previous.open(QIODevice::WriteOnly | QIODevice::Truncate));
            previous.write("the previous copy");
        }
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Big"));
        // Abort as soon as the first bytes of the file have been copied.
        QTimer poll;
        bool aborted = false;
        connect(&poll, &QTimer::timeout, this, [&] {
            const BackgroundRun* run = RunOf(form, QStringLiteral("Big"));
            if (!aborted && run && run->Figures().Bytes > 0) {
                aborted = true;
                Trigger(form, "JobsAbort");
            }
        });
        poll.start(1);
        RunToEnd(form, "JobsBackup");
        poll.stop();

        QVERIFY(aborted);
        const QStringList lines = LogLines(form);
        QVERIFY(lines.contains(QStringLiteral("Big: ") + big));  // the file had begun
        QCOMPARE(lines.last(), QStringLiteral("Big: Finished"));
        QVERIFY2(lines[lines.size() - 2].startsWith(QStringLiteral("Big: Aborted")), qPrintable(lines[lines.size() - 2]));
        QCOMPARE(lines.filter(QStringLiteral("!!!")), QStringList());
        // The copy was not replaced, and nothing half-copied is left beside it.
        QFile previous(copy);
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QCOMPARE(previous.readAll(), QByteArray("the previous copy"));
        QCOMPARE(QDir(QFileInfo(copy).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
        QVERIFY(RowOfSet(form, QStringLiteral("Big"))->toolTip(0).startsWith(QStringLiteral("Last run: Stopped")));
    }

    void actionsFollowTheCurrentSet()
    {
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        const auto enabled = [&form] {
            QStringList names;
            for (const char* name : {"JobsBackup", "JobsCalcSize", "JobsEdit", "JobsDelete", "EditSetItem",
                                     "DeleteSetItem", "JobsAbort"})
                if (Action(form, name)->isEnabled())
                    names << QLatin1String(name);
            return names;
        };
        const QStringList idle{"JobsBackup", "JobsCalcSize", "JobsEdit", "JobsDelete", "EditSetItem", "DeleteSetItem"};
        Select(form, QStringLiteral("Alpha"));
        QCOMPARE(enabled(), idle);
        {
            HeldRuns held(form);
            Trigger(form, "JobsBackup");
            QCOMPARE(enabled(), QStringList{"JobsAbort"});
            Select(form, QStringLiteral("Bravo"));
            QCOMPARE(enabled(), idle);
            Select(form, QStringLiteral("Alpha"));
            QCOMPARE(enabled(), QStringList{"JobsAbort"});
            // The status bar shows the current set's run while it goes on.
            QVERIFY(form.findChild<QLabel*>(QStringLiteral("StatusPanel"))->text().startsWith(QStringLiteral("Alpha: ")));
        }
        WaitForRuns(form);
        QCOMPARE(enabled(), idle);
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusPanel"))->text(), QStringLiteral("Ready"));
    }

    void rowTellsHowTheLastRunEnded_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("masks");
        QTest::addColumn<bool>("targetIsAFile");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("completed") << "" << QStringList{} << false << "Completed\n3 files";
        QTest::newRow("with failures") << "" << QStringList{} << true << "Completed with 3 failures\n3 files";
        QTest::newRow("failed") << "" << QStringList{"[a"} << false << "Failed\n0 files";
    }
    void rowTellsHowTheLastRunEnded()
    {
        QFETCH(QString, options);
        QFETCH(QStringList, masks);
        QFETCH(bool, targetIsAFile);
        QFETCH(QString, outcome);
        RunFixture own;
        own.WriteSet(QStringLiteral("Alpha"), {own.folder.Path(QStringLiteral("data/A"))}, options, masks);
        if (targetIsAFile)
            own.folder.MakeDataFile(QStringLiteral("target"), 1);  // no folder can be made below it
        TMainForm form(own.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        const QTreeWidgetItem* row = RowOfSet(form, QStringLiteral("Alpha"));
        QVERIFY(row->icon(0).isNull());
        const QString textsBefore = RowText(form, Listed(form, QStringLiteral("Alpha")));

        RunToEnd(form, "JobsBackup");

        QVERIFY(!row->icon(0).isNull());
        QVERIFY2(row->toolTip(0).startsWith(QStringLiteral("Last run: ") + outcome), qPrintable(row->toolTip(0)));
        // The columns keep their texts: name, type, status and target as before.
        const QString textsAfter = RowText(form, Listed(form, QStringLiteral("Alpha")));
        for (int column : {0, 2, 3, 5, 6})
            QCOMPARE(textsAfter.section(u'|', column, column), textsBefore.section(u'|', column, column));
        // Another set's row has no mark: it has not run.
        QVERIFY(RowOfSet(form, QStringLiteral("Bravo"))->icon(0).isNull());
    }

private:
    static QTreeWidgetItem* RowOfSet(TMainForm& form, const QString& name) { return form.RowOf(Listed(form, name)); }
};

QTEST_MAIN(BackgroundRunsTest)
#include "test_backgroundruns.moc"
