// Backup, Calculate Size and Abort driven through the real window on the offscreen platform: results
// taken over into the set, its row, its file and the item list; runs nested through the event pump;
// the refusals; runs that stop or fail; set files that cannot be written.
#include "support_dialogs.h"
#include "support_mainform.h"

#include "platform/DateTimeText.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/LogPaneEdit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

namespace {

const QStringList OnlyProgram{QStringLiteral("ferrilo")};
const double OldLastRun = 38051.5;  // 5 Mar 2004 12:00, long before any file of the trees

// A program folder with three sets over small trees of their own, copied file by file into targets:
// Alpha (600 bytes in three folders), Bravo (50 bytes in two folders) and Charlie (no items).
class RunFixture {
public:
    RunFixture()
    {
        folder.MakeDataFile(QStringLiteral("data/A/a1"), 100);
        folder.MakeDataFile(QStringLiteral("data/A/sub/a2"), 200);
        folder.MakeDataFile(QStringLiteral("data/A/sub/deeper/a3"), 300);
        folder.MakeDataFile(QStringLiteral("data/B/b1"), 20);
        folder.MakeDataFile(QStringLiteral("data/B/sub/b2"), 30);
        WriteSet(QStringLiteral("Alpha"), {folder.Path(QStringLiteral("data/A"))});
        WriteSet(QStringLiteral("Bravo"), {folder.Path(QStringLiteral("data/B"))});
        WriteSet(QStringLiteral("Charlie"), {});
    }

    // A set named name over items, copying into target/<name> (Multi, Copy, RelPath), last run long ago.
    void WriteSet(const QString& name, const QStringList& items, const QString& extraOptions = {},
                  const QStringList& includeMasks = {}, const QString& fileName = {}) const
    {
        HandMadeSet set;
        set.Name = name;
        set.Target = folder.Path(QStringLiteral("target"));
        set.LastRun = DateTimeToText(OldLastRun);
        set.Size = 7;
        for (const QString& item : items)
            set.Items.append({item, 7});
        set.Options = QStringLiteral("targettype=1\ncompress=0\nfulltargetpath=0\n") + extraOptions;
        set.IncludeMasks = includeMasks;
        folder.WriteFile(fileName.isEmpty() ? name : fileName, set.Text());
    }

    // The set as its file holds it now.
    SetData ReadBack(const QString& fileName) const
    {
        SetData set;
        ReadSetFile(folder.Path(fileName + QStringLiteral(".ini")), set);
        return set;
    }

    ProgramFolder folder;
};

SetData* Listed(TMainForm& form, const QString& name)
{
    for (const auto& set : form.Sets)
        if (set->Name == name)
            return set.get();
    return nullptr;
}

void Select(TMainForm& form, const QString& name)
{
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    const QList<QTreeWidgetItem*> rows = list->findItems(name, Qt::MatchExactly, 0);
    QVERIFY(rows.size() == 1);
    list->setCurrentItem(rows.first());
    QVERIFY(form.CurrentSet && form.CurrentSet->Name == name);
}

void Trigger(TMainForm& form, const char* action)
{
    form.findChild<QAction*>(QLatin1String(action))->trigger();
}

QStringList LogLines(TMainForm& form)
{
    return form.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"))->Lines();
}

QString RowText(TMainForm& form, const SetData* set)
{
    QTreeWidgetItem* row = form.RowOf(set);
    if (!row)
        return {};
    QStringList columns;
    for (int column = 0; column < 7; ++column)
        columns.append(row->text(column));
    return columns.join(u'|');
}

QStringList ShownItems(TMainForm& form)
{
    return DisplayedRows(*form.findChild<QTreeWidget*>(QStringLiteral("ListView2")));
}

bool Running(TMainForm& form, const QString& name)
{
    const int position = form.PositionOf(Listed(form, name));
    return position >= 0 && form.Jobs[static_cast<std::size_t>(position)] != nullptr;
}

// Calls step once, from inside the event pump of the run whose "<set>: Starting" line has been
// logged (the walk pumps events once per folder), and before that run has logged "Finished".
class InsideRun : public QObject {
public:
    InsideRun(TMainForm& form, const QString& set, std::function<void()> step)
        : form(form), set(set), step(std::move(step))
    {
        connect(&timer, &QTimer::timeout, this, &InsideRun::Poll);
        timer.start(0);
    }
    bool Done() const { return done; }

private:
    void Poll()
    {
        const QStringList lines = LogLines(form);
        if (done || !lines.contains(set + QStringLiteral(": Starting")) ||
            lines.contains(set + QStringLiteral(": Finished")))
            return;
        done = true;
        timer.stop();
        step();
    }

    TMainForm& form;
    QString set;
    std::function<void()> step;
    QTimer timer;
    bool done = false;
};

}  // namespace

class RunCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void runTakesTheResultsOver_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("backup");
        QTest::newRow("Backup") << "JobsBackup" << true;
        QTest::newRow("Calculate Size") << "JobsCalcSize" << false;
    }
    void runTakesTheResultsOver()
    {
        QFETCH(QString, action);
        QFETCH(bool, backup);
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        SetData* alpha = form.CurrentSet;
        const QString rowBefore = RowText(form, alpha);
        const double before = NowAsDateTime();

        Trigger(form, qPrintable(action));

        QCOMPARE(alpha->Size, 600);
        QCOMPARE(alpha->Items[0].Size, 600);
        if (backup) {
            QVERIFY(alpha->LastRun >= before - 2.0 / 86400 && alpha->LastRun <= NowAsDateTime());
            QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Alpha/A/sub/deeper/a3"))));
        } else {
            QCOMPARE(alpha->LastRun, OldLastRun);
            QVERIFY(!QDir(fixture.folder.Path(QStringLiteral("target"))).exists());
        }

        // The file, the row and the item list say the same.
        const SetData saved = fixture.ReadBack(QStringLiteral("Alpha"));
        QCOMPARE(saved.Size, 600);
        QCOMPARE(saved.Items[0].Size, 600);
        QCOMPARE(DateTimeToText(saved.LastRun), DateTimeToText(alpha->LastRun));
        const QString row = RowText(form, alpha);
        QCOMPARE(row.section(u'|', 1, 1), QStringLiteral("600"));
        QCOMPARE(row.section(u'|', 4, 4), DateTimeToText(alpha->LastRun));
        QCOMPARE(row.section(u'|', 4, 4) == rowBefore.section(u'|', 4, 4), !backup);
        QCOMPARE(ShownItems(form), QStringList{fixture.folder.Path(QStringLiteral("data/A")) + "|600"});

        const QStringList lines = LogLines(form);
        QCOMPARE(lines.first(), QStringLiteral("Alpha: Starting"));
        QCOMPARE(lines.last(), QStringLiteral("Alpha: Finished"));
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
        QVERIFY(!QApplication::overrideCursor());
        // The other sets and their files are untouched.
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 7);
    }

    void sizesAddUpInSixtyFourBits()
    {
        RunFixture fixture;
        const qint64 big = 3LL << 30;  // 3 GiB each, sparse: nothing is read in Calculate Size
        const QString one = fixture.folder.MakeDataFile(QStringLiteral("big/one"), big);
        const QString two = fixture.folder.MakeDataFile(QStringLiteral("big/two"), big);
        fixture.WriteSet(QStringLiteral("Big"), {one, two, fixture.folder.Path(QStringLiteral("big"))});
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Big"));
        Trigger(form, "JobsCalcSize");
        SetData* set = Listed(form, QStringLiteral("Big"));
        QCOMPARE(set->Items[0].Size, big);
        QCOMPARE(set->Items[2].Size, 2 * big);
        QCOMPARE(set->Size, 4 * big);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Big")).Size, 4 * big);
        QCOMPARE(RowText(form, set).section(u'|', 1, 1), QStringLiteral("12884901888"));
    }

    void backupOfASetWithoutItems()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Charlie"));
        Trigger(form, "JobsBackup");
        SetData* set = Listed(form, QStringLiteral("Charlie"));
        QCOMPARE(set->Size, 0);
        QVERIFY(set->LastRun > OldLastRun);
        const SetData saved = fixture.ReadBack(QStringLiteral("Charlie"));
        QCOMPARE(saved.Size, 0);
        QVERIFY(saved.LastRun > OldLastRun);
    }

    void resultsGoToTheSetThatRanWhateverIsSelectedMeanwhile()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        InsideRun inside(form, QStringLiteral("Alpha"), [&form] { Select(form, QStringLiteral("Bravo")); });
        Trigger(form, "JobsBackup");
        QVERIFY(inside.Done());

        QCOMPARE(Listed(form, QStringLiteral("Alpha"))->Size, 600);
        QCOMPARE(Listed(form, QStringLiteral("Bravo"))->Size, 7);
        QCOMPARE(RowText(form, Listed(form, QStringLiteral("Alpha"))).section(u'|', 1, 1), QStringLiteral("600"));
        QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 7);
        // The item list shows the set selected now.
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Bravo"));
        QCOMPARE(ShownItems(form), QStringList{fixture.folder.Path(QStringLiteral("data/B")) + "|7"});
    }

    void secondBackupStartedDuringTheFirstFinishesFirst()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        bool alphaRunningDuringBravo = false;
        bool hourglassAfterBravo = false;
        InsideRun inside(form, QStringLiteral("Alpha"), [&] {
            Select(form, QStringLiteral("Bravo"));
            Trigger(form, "JobsBackup");  // runs Bravo to its end, nested in Alpha's run
            alphaRunningDuringBravo = Running(form, QStringLiteral("Alpha"));
            hourglassAfterBravo = QApplication::overrideCursor() &&
                                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            QVERIFY(!Running(form, QStringLiteral("Bravo")));
            QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 50);
        });
        Trigger(form, "JobsBackup");
        QVERIFY(inside.Done());
        QVERIFY(alphaRunningDuringBravo);
        QVERIFY(hourglassAfterBravo);

        const QStringList lines = LogLines(form);
        const auto at = [&lines](const char* line) { return lines.indexOf(QLatin1String(line)); };
        QVERIFY(at("Alpha: Starting") >= 0);
        QVERIFY(at("Alpha: Starting") < at("Bravo: Starting"));
        QVERIFY(at("Bravo: Starting") < at("Bravo: Finished"));
        QVERIFY(at("Bravo: Finished") < at("Alpha: Finished"));

        // Each set has its own results, in memory, on screen and in its file.
        for (const auto& [name, size] : {std::pair{"Alpha", 600}, {"Bravo", 50}}) {
            SetData* set = Listed(form, QLatin1String(name));
            QCOMPARE(set->Size, size);
            QCOMPARE(RowText(form, set).section(u'|', 1, 1), QString::number(size));
            QCOMPARE(fixture.ReadBack(QLatin1String(name)).Size, size);
            QVERIFY(set->LastRun > OldLastRun);
        }
        QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Alpha/A/a1"))));
        QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Bravo/B/b1"))));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
    }

    void runningSetIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Backup") << "JobsBackup";
        QTest::newRow("Calculate Size") << "JobsCalcSize";
    }
    void runningSetIsRefused()
    {
        QFETCH(QString, action);
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        const TRunJob* jobDuring = nullptr;
        const TRunJob* jobAfter = nullptr;
        InsideRun inside(form, QStringLiteral("Alpha"), [&] {
            jobDuring = form.Jobs[static_cast<std::size_t>(form.CurrentIndex)].get();
            Trigger(form, qPrintable(action));
            jobAfter = form.Jobs[static_cast<std::size_t>(form.CurrentIndex)].get();
        });
        Trigger(form, "JobsBackup");
        QVERIFY(inside.Done());
        QVERIFY(jobDuring);
        QCOMPARE(jobAfter, jobDuring);
        QCOMPARE(LogLines(form).count(QStringLiteral("Alpha: Starting")), 1);
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(Listed(form, QStringLiteral("Alpha"))->Size, 600);
    }

    void nameBorneByAnotherSetIsRefused()
    {
        RunFixture fixture;
        // Two set files that name the same set: saving one would replace the other's file.
        fixture.WriteSet(QStringLiteral("Dup"), {fixture.folder.Path(QStringLiteral("data/A"))}, {}, {},
                         QStringLiteral("dup1"));
        fixture.WriteSet(QStringLiteral("Dup"), {fixture.folder.Path(QStringLiteral("data/B"))}, {}, {},
                         QStringLiteral("dup2"));
        const QByteArray dup1 = fixture.folder.ReadFile(QStringLiteral("dup1"));
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
        list->setCurrentItem(list->findItems(QStringLiteral("Dup"), Qt::MatchExactly, 0).first());

        Trigger(form, "JobsBackup");

        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY(messages.Errors.first().contains(QStringLiteral("\"Dup\"")));
        QVERIFY(LogLines(form).isEmpty());
        QVERIFY(!QFile::exists(fixture.folder.Path(QStringLiteral("Dup.ini"))));
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("dup1")), dup1);
        QVERIFY(!Running(form, QStringLiteral("Dup")));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(form.CurrentSet->Size, 7);
    }

    void abortWhenNothingRunsDoesNothing()
    {
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsAbort");
        QVERIFY(LogLines(form).isEmpty());
        QVERIFY(messages.Errors.isEmpty());
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
    }

    void abortStopsTheRunAndKeepsTheSet()
    {
        RunFixture fixture;
        const QByteArray file = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        InsideRun inside(form, QStringLiteral("Alpha"), [&form] { Trigger(form, "JobsAbort"); });
        Trigger(form, "JobsBackup");
        QVERIFY(inside.Done());

        SetData* alpha = Listed(form, QStringLiteral("Alpha"));
        QCOMPARE(alpha->Size, 7);
        QCOMPARE(alpha->Items[0].Size, 7);
        QCOMPARE(alpha->LastRun, OldLastRun);
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Alpha")), file);
        QCOMPARE(RowText(form, alpha).section(u'|', 1, 1), QStringLiteral("7"));
        QCOMPARE(LogLines(form).last(), QStringLiteral("Alpha: Finished"));
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
        QVERIFY(!QApplication::overrideCursor());

        // The set can be run again, and this time it completes.
        Trigger(form, "JobsBackup");
        QCOMPARE(alpha->Size, 600);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
    }

    void runThatFailsKeepsTheSet_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("masks");
        QTest::addColumn<bool>("targetIsAFile");
        QTest::newRow("invalid mask") << "" << QStringList{"[a"} << false;
        QTest::newRow("files not backed up") << "" << QStringList{} << true;
    }
    void runThatFailsKeepsTheSet()
    {
        QFETCH(QString, options);
        QFETCH(QStringList, masks);
        QFETCH(bool, targetIsAFile);
        RunFixture fixture;
        fixture.WriteSet(QStringLiteral("Alpha"), {fixture.folder.Path(QStringLiteral("data/A"))}, options, masks);
        if (targetIsAFile)
            fixture.folder.MakeDataFile(QStringLiteral("target"), 1);  // no folder can be made below it
        const QByteArray file = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));

        Trigger(form, "JobsBackup");

        QVERIFY(LogLines(form).filter(QStringLiteral("Alpha: !!!")).size() >= 1);
        SetData* alpha = Listed(form, QStringLiteral("Alpha"));
        QCOMPARE(alpha->Size, 7);
        QCOMPARE(alpha->LastRun, OldLastRun);
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Alpha")), file);
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(form.UnattendedFailed());
        QVERIFY(messages.Errors.isEmpty());
    }

    void setFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inTheWay");
        QTest::newRow("a folder where the file goes") << "Gamma" << "Gamma.ini";
        QTest::newRow("a name that is no file name") << "Ga/mma" << "";
    }
    void setFileThatCannotBeWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, inTheWay);
        RunFixture fixture;
        fixture.WriteSet(name, {fixture.folder.Path(QStringLiteral("data/B"))}, {}, {}, QStringLiteral("g"));
        if (!inTheWay.isEmpty())
            fixture.folder.MakeFolder(inTheWay);
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, name);

        Trigger(form, "JobsBackup");

        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY2(messages.Errors.first().contains(name), qPrintable(messages.Errors.first()));
        QVERIFY(LogLines(form).contains(name + QStringLiteral(": Finished")));
        QVERIFY(!Running(form, name));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(fixture.ReadBack(QStringLiteral("g")).Size, 7);

        // The program goes on: another set runs and saves as usual.
        Select(form, QStringLiteral("Bravo"));
        Trigger(form, "JobsBackup");
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 50);
        QCOMPARE(messages.Errors.size(), 1);
    }

    void closingDuringARunLetsItFinish()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Select(form, QStringLiteral("Alpha"));
        InsideRun inside(form, QStringLiteral("Alpha"), [&form] { Trigger(form, "FileExit"); });
        Trigger(form, "JobsBackup");
        QVERIFY(inside.Done());
        QVERIFY(!form.isVisible());
        QCOMPARE(LogLines(form).last(), QStringLiteral("Alpha: Finished"));
        QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
    }
};

QTEST_MAIN(RunCommandsTest)
#include "test_runcommands.moc"
