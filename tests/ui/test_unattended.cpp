// Unattended runs with -set= as a scheduler starts them: the real program copied into a folder of
// hand-made set files, run without a display and without input; what it writes to the targets, the
// set files and standard output, and its exit status.
#include "support_mainform.h"

#include "platform/RunLock.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"

#include <QFile>
#include <unistd.h>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {

// A program folder with a copy of the program and three sets: Docs (two files), "My Pics" (one
// file) and Broken (its target is a file, so nothing can be copied there).
class InstalledProgram {
public:
    // Builds the folder in a fixed order: program, data, set files, and last a copy of the bytes
    // of each set file. The copy has to come after the WriteSet calls, as Unchanged later compares
    // against it.
    InstalledProgram()
    {
        const QString program = folder.ProgramFile();
        QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program);
        // Adds the owner's execute bit to whatever permissions the copy has, so that QProcess can
        // start it.
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        folder.MakeDataFile(QStringLiteral("data/docs/letter.txt"), 120);
        folder.MakeDataFile(QStringLiteral("data/docs/sub/notes.txt"), 80);
        folder.MakeDataFile(QStringLiteral("data/pics/p 1.jpg"), 3000);
        folder.MakeDataFile(QStringLiteral("blocked"), 1);
        WriteSet(QStringLiteral("Docs"), QStringLiteral("data/docs"), QStringLiteral("target"));
        WriteSet(QStringLiteral("My Pics"), QStringLiteral("data/pics"), QStringLiteral("target"));
        WriteSet(QStringLiteral("Broken"), QStringLiteral("data/docs"), QStringLiteral("blocked"));
        for (const QString& name : SetNames)
            before.append(folder.ReadFile(name));
    }

    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QStringList lines;  // standard output
        QString errors;     // standard error
    };

    // Runs the program as cron would: no display, no input.
    Outcome Run(const QStringList& arguments, bool platformGiven = true) const
    {
        // Each call starts a fresh process on the same folder, so targets and set files left by
        // one run are what the next one finds.
        QProcess process;
        process.setProgram(folder.ProgramFile());
        process.setArguments(arguments);
        process.setProcessEnvironment(Environment(platformGiven));
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        Outcome outcome;
        // Waits up to two minutes. The result is false on a timeout and also when the program
        // could not be started, and the exit code means something only when it is true.
        outcome.finished = process.waitForFinished(120000);
        outcome.exitCode = process.exitCode();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // Dropping empty parts removes the one after the final newline, so lines.last() is the
        // last line really written: "Docs: Starting\nDocs: Finished\n" gives two entries, not
        // three.
        outcome.lines = out.split(u'\n', Qt::SkipEmptyParts);
        outcome.errors = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Starts from the environment of the test run and removes the display and platform variables,
    // so the result does not depend on the desktop the tests are started from. Static, because
    // some tests start a QProcess of their own and need the same settings.
    static QProcessEnvironment Environment(bool platformGiven)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (platformGiven)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    // Compares the file byte for byte with its state after construction. The name must be one of
    // SetNames: for another one indexOf gives -1 and the comparison is made against an empty
    // value.
    bool Unchanged(const QString& name) const
    {
        return folder.ReadFile(name) == before.value(SetNames.indexOf(name));
    }

    SetData ReadBack(const QString& name) const
    {
        SetData set;
        ReadSetFile(folder.Path(name + QStringLiteral(".ini")), set);
        return set;
    }

    // Must list the sets the constructor writes. The position of a name here is also the position
    // of its saved bytes in the before list.
    const QStringList SetNames{QStringLiteral("Docs"), QStringLiteral("My Pics"), QStringLiteral("Broken")};
    ProgramFolder folder;

private:
    // Writes a set whose last run lies in 1990, a date the tests can tell from one set by a run: a
    // kept date reads back below 33000, a new one above 40000.
    void WriteSet(const QString& name, const QString& item, const QString& target) const
    {
        HandMadeSet set;
        set.Name = name;
        set.Target = folder.Path(target);
        set.LastRun = QStringLiteral("1 Jan 1990");
        set.Items = {{folder.Path(item), 0}};
        // With these options the tests expect data/docs/sub/notes.txt at
        // target/Docs/docs/sub/notes.txt, which is the target, the set's name, the item's own
        // folder name and the path below it.
        set.Options = QStringLiteral("targettype=1\ncompress=0\nfulltargetpath=0\n");
        folder.WriteFile(name, set.Text());
    }

    QList<QByteArray> before;
};

// Bytes of source data per set: 120 + 80 = 200 for Docs, and one file of 3000 for My Pics. Broken
// is left out on purpose, since setArguments also uses the presence of a key to tell the sets that
// can complete.
const QMap<QString, qint64> SetSizes{{"Docs", 200}, {"My Pics", 3000}};

}  // namespace

class UnattendedTest : public QObject {
    Q_OBJECT
private slots:
    void setArguments_data()
    {
        // The ran column lists the sets in the order their log lines must appear. The error column
        // is a text to be found on standard error, and an empty one means that no such check is
        // made.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("exact name") << QStringList{"-set=Docs"} << QStringList{"Docs"} << 0 << "";
        // Blanks around the argument and after the equals sign are dropped, the one inside the
        // name stays, so this finds "My Pics".
        QTest::newRow("quoted blanks") << QStringList{"  -set=  My Pics \t"} << QStringList{"My Pics"} << 0 << "";
        QTest::newRow("behind other characters") << QStringList{"/x-set=Docs"} << QStringList{"Docs"} << 0 << "";
        QTest::newRow("two sets in order") << QStringList{"-set=My Pics", "-set=Docs"}
                                           << QStringList{"My Pics", "Docs"} << 0 << "";
        QTest::newRow("wrong letter case") << QStringList{"-set=docs"} << QStringList{} << 1 << "\"docs\"";
        QTest::newRow("unknown name") << QStringList{"-set=Nope"} << QStringList{} << 1 << "\"Nope\"";
        // An unknown name does not stop the sets after it, but the exit status stays 1 even though
        // Docs went through.
        QTest::newRow("unknown, then known") << QStringList{"-set=Nope", "-set=Docs"} << QStringList{"Docs"}
                                             << 1 << "\"Nope\"";
        QTest::newRow("run with failures") << QStringList{"-set=Broken"} << QStringList{"Broken"} << 1 << "";
    }
    void setArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, ran);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        InstalledProgram program;
        QVERIFY(program.folder.Valid());

        const InstalledProgram::Outcome outcome = program.Run(arguments);

        QVERIFY2(outcome.finished, "the program did not end after its -set= runs");
        QCOMPARE(outcome.exitCode, exitCode);
        if (!error.isEmpty())
            QVERIFY2(outcome.errors.contains(error), qPrintable(outcome.errors));

        // Standard output holds the runs' log lines, one run after the other in argument order.
        QStringList order;
        // Takes the text before the first ": " as the set's name and adds it only when it differs
        // from the previous one. Lines of My Pics followed by lines of Docs give two entries;
        // mixed output would give a name twice and fail the comparison.
        for (const QString& line : outcome.lines) {
            const QString set = line.section(QStringLiteral(": "), 0, 0);
            if (order.isEmpty() || order.last() != set)
                order.append(set);
        }
        QCOMPARE(order, ran);
        for (const QString& set : ran) {
            // Anchored at the start of the line, so a set's name inside another message does not
            // count.
            const QStringList lines = outcome.lines.filter(QRegularExpression("^" + QRegularExpression::escape(set) + ": "));
            QCOMPARE(lines.first(), set + QStringLiteral(": Starting"));
            QCOMPARE(lines.last(), set + QStringLiteral(": Finished"));
        }

        // Each set that ran and completed was saved; one that went through with failures keeps its
        // last run (the next run takes its files again) but has its sizes; every other set file is
        // as it was.
        for (const QString& set : program.SetNames) {
            // Sorts each set into one of three cases. With only -set=Docs, Docs must have its new
            // size and date, while My Pics and Broken fall to the last branch and must be
            // untouched to the byte.
            if (SetSizes.contains(set) && ran.contains(set)) {
                const SetData saved = program.ReadBack(set);
                QCOMPARE(saved.Size, SetSizes[set]);
                QVERIFY(saved.LastRun > 40000);  // later than 1990
            } else if (set == QLatin1String("Broken") && ran.contains(set)) {
                const SetData saved = program.ReadBack(set);
                // Broken reads the same source folder as Docs, so its size is 200 as well,
                // although nothing could be copied.
                QCOMPARE(saved.Size, SetSizes[QStringLiteral("Docs")]);
                QVERIFY(saved.LastRun < 33000);  // 1990 still
            } else {
                QVERIFY2(program.Unchanged(set), qPrintable(set));
            }
        }
        if (ran.contains(QStringLiteral("Docs")))
            QVERIFY(QFile::exists(program.folder.Path(QStringLiteral("target/Docs/docs/sub/notes.txt"))));
        // Every "!!!" line, and only those, also reach standard error.
        const QStringList failures = outcome.lines.filter(QRegularExpression(QStringLiteral("^[^:]*: !!!")));
        // The newline is part of the search, so the line must end on standard error where it ends
        // on standard output.
        for (const QString& line : failures)
            QVERIFY2(outcome.errors.contains(line + u'\n'), qPrintable(outcome.errors));
        if (ran.contains(QStringLiteral("Broken"))) {
            QVERIFY(!failures.filter(QStringLiteral("Broken: !!!")).isEmpty());
            // The outcome is kept in the set file, and the window shows it when it next opens.
            const SetData saved = program.ReadBack(QStringLiteral("Broken"));
            QCOMPARE(saved.LastBackup.Outcome, QStringLiteral("completedwithfailures"));
            QVERIFY(saved.LastBackup.Failures > 0);
            // The stored text is the log line without the set's name in front, so it begins with
            // the "!!!" mark itself, and it has to be the first failure logged, not a later one.
            QCOMPARE(QStringLiteral("Broken: ") + saved.LastBackup.FirstFailure, failures.filter("Broken: ").first());
            // Opens the main window on the same folder without a -set= argument, so it only loads
            // what the finished run left in the files.
            TMainForm form(program.folder.ProgramFile(), {QStringLiteral("ferrilo")});
            const QList<QTreeWidgetItem*> rows =
                form.findChild<QTreeWidget*>(QStringLiteral("ListView1"))->findItems(QStringLiteral("Broken"), Qt::MatchExactly);
            QCOMPARE(rows.size(), 1);
            QVERIFY2(rows.first()->toolTip(0).contains(saved.LastBackup.FirstFailure), qPrintable(rows.first()->toolTip(0)));
            QVERIFY(!rows.first()->icon(0).isNull());
        }
    }

    // A program in a folder it cannot write keeps its sets in $XDG_CONFIG_HOME/ferrilo and runs them
    // from there, writing nothing beside itself. Root writes anywhere: it runs as nobody then.
    void readOnlyProgramFolder()
    {
        InstalledProgram program;
        QTemporaryDir user;
        const QString config = user.filePath(QStringLiteral("config/ferrilo"));
        QVERIFY(QDir().mkpath(config));
        QVERIFY(QFile::copy(program.folder.Path(QStringLiteral("Docs.ini")), config + QStringLiteral("/Docs.ini")));
        // With the set gone from the program folder, a run that finds Docs can only have read it
        // from the user's configuration folder.
        QFile::remove(program.folder.Path(QStringLiteral("Docs.ini")));
        const QString folder = program.folder.Folder();
        // Taken after the removal above and compared at the end. It covers files only, so the
        // target folder made below does not disturb it.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        QProcess process;
        QProcessEnvironment environment = InstalledProgram::Environment(true);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), user.filePath(QStringLiteral("cache")));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        // Permission bits do not hold root back, so for root the program is started under another
        // user id. That user must first be able to reach everything: the capital X in a+rX adds
        // the execute bit to folders and to files that already have one, and the parent folders
        // need it to be passed through.
        if (::geteuid() == 0) {
            // nobody reads the program and the data, and writes only the user folders and the target.
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), folder}) == 0);
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a+x"), QFileInfo(folder).path()}) == 0);
            QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"),
                                                                user.path(), program.folder.MakeFolder("target")}) == 0);
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a+x"), QFileInfo(user.path()).path()}) == 0);
            process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                      QStringLiteral("--clear-groups"), program.folder.ProgramFile(),
                                                      QStringLiteral("-set=Docs")});
        } else {
            program.folder.MakeFolder("target");
            // Leaves the folder readable and enterable but closed to new files. The target has to
            // be created before this, as it lies inside.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            process.start(program.folder.ProgramFile(), {QStringLiteral("-set=Docs")});
        }
        QVERIFY(process.waitForFinished(120000));
        // Makes the folder writable again ahead of the checks on the result, since a failed check
        // leaves the function at once and the temporary folder could then not be cleared.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString out = QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("Docs: Finished")), qPrintable(out));
        QVERIFY(QFile::exists(program.folder.Path(QStringLiteral("target/Docs/docs/sub/notes.txt"))));
        SetData saved;
        ReadSetFile(config + QStringLiteral("/Docs.ini"), saved);
        QCOMPARE(saved.LastBackup.Outcome, QStringLiteral("completed"));
        QVERIFY(QFileInfo(user.filePath(QStringLiteral("cache/ferrilo"))).isDir());
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
    }

    // The steps build on each other and cannot be reordered: the first run makes the backup that
    // the later ones read, the first restore fills the out folder so that the second has two files
    // to skip, and My Pics must not have been backed up when the last step verifies it.
    void verifyAndRestoreArguments()
    {
        InstalledProgram program;
        const QString out = program.folder.Path(QStringLiteral("out"));
        // Both arguments go into one run. The last line being the result of the verification shows
        // that the backup came first.
        InstalledProgram::Outcome outcome = program.Run({"-set=Docs", "-verify=Docs"});
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.lines.contains("Docs: Verifying"));
        QCOMPARE(outcome.lines.last(), QStringLiteral("Docs: Verified 2 files"));

        outcome = program.Run({"-restore=Docs", "-to=" + out});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.lines.last(), QStringLiteral("Docs: Restored 2 files, skipped 0, failed 0"));
        for (const QString& file : {QStringLiteral("docs/letter.txt"), QStringLiteral("docs/sub/notes.txt")}) {
            QFile restored(out + u'/' + file);
            QFile source(program.folder.Path("data/" + file));
            QVERIFY(restored.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
            QCOMPARE(restored.readAll(), source.readAll());
        }

        // Never over what is there; skipping is no failure.
        outcome = program.Run({"-restore=Docs", "-to=" + out});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.lines.last(), QStringLiteral("Docs: Restored 0 files, skipped 2, failed 0"));

        outcome = program.Run({"-restore=Docs"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.errors.contains("-to="), qPrintable(outcome.errors));

        // While a backup of the set runs elsewhere (it holds the set's lock), nothing is read or
        // restored: what is read could change under the reader.
        const QString second = program.folder.Path(QStringLiteral("second"));
        {
            // Held by the test process, so the started program sees the lock as another running
            // backup. The enclosing braces matter: the lock is released at their end, and the
            // restore through the shell below would otherwise be refused too.
            RunLock running(program.folder.Path(QStringLiteral("Docs.ini.lock")));
            QVERIFY(running.Held());
            for (const QStringList& arguments : {QStringList{"-verify=Docs"}, QStringList{"-restore=Docs", "-to=" + second}}) {
                outcome = program.Run(arguments);
                QCOMPARE(outcome.exitCode, 1);
                QVERIFY2(outcome.lines.contains("Docs: !!!Docs is already running"), qPrintable(outcome.lines.join('\n')));
            }
            // A refused restore must not even create its destination folder.
            QVERIFY(!QFileInfo::exists(second));
        }

        // A folder named in bytes that are not UTF-8 (given through a shell, as a user would) is the
        // folder restored into, byte for byte.
        QProcess shell;
        shell.setProgram(QStringLiteral("/bin/sh"));
        // QProcess takes its arguments as QString, which cannot carry a lone byte that is not
        // valid UTF-8, so the shell makes it. $0 is the program and $1 the folder; printf turns
        // octal 351 into the byte E9 and adds it after a dash. exec replaces the shell, so the
        // exit code read below is the program's own.
        shell.setArguments({"-c", "exec \"$0\" -restore=Docs \"-to=$(printf '%s-\\351' \"$1\")\"",
                            program.folder.ProgramFile(), second});
        shell.setProcessEnvironment(InstalledProgram::Environment(true));
        shell.setStandardInputFile(QProcess::nullDevice());
        shell.start();
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.exitCode(), 0);
        const QByteArray odd = QFile::encodeName(second) + "-\xe9";
        struct stat restored {};
        // Asks the system with the raw bytes, because a path passed through QString might not come
        // back the same. The 80 bytes expected are the size notes.txt was created with.
        QCOMPARE(::stat((odd + "/docs/sub/notes.txt").constData(), &restored), 0);
        QCOMPARE(qint64(restored.st_size), 80);

        // A set never backed up has nothing to verify.
        outcome = program.Run({"-verify=My Pics"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY(!outcome.lines.filter("My Pics: !!!Verify failed: ").isEmpty());
        // A failed verification must leave the set file as it was.
        QVERIFY(program.Unchanged("My Pics"));
    }

    void withoutDisplayOrPlatformItRunsOffscreen()
    {
        // Passing false leaves the program with neither a display nor a chosen platform, so it has
        // to settle on one that needs no screen by itself.
        InstalledProgram program;
        const InstalledProgram::Outcome outcome = program.Run({QStringLiteral("-set=Docs")}, false);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.lines.last(), QStringLiteral("Docs: Finished"));
        // Qt's own notes about the platform stay out of a scheduler's mail.
        QCOMPARE(outcome.errors, QString());
        QCOMPARE(program.ReadBack(QStringLiteral("Docs")).Size, 200);
    }

    void withoutSetArgumentsTheWindowStaysOpen_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList{};
        // The argument is matched with its letter case, so neither spelling starts a run and both
        // are ignored.
        QTest::newRow("-set= in other letter case") << QStringList{"-SET=Docs", "-Set=Docs"};
        QTest::newRow("a bare name") << QStringList{"Docs"};
    }
    void withoutSetArgumentsTheWindowStaysOpen()
    {
        QFETCH(QStringList, arguments);
        InstalledProgram program;
        QProcess process;
        process.setProgram(program.folder.ProgramFile());
        process.setArguments(arguments);
        process.setProcessEnvironment(InstalledProgram::Environment(true));
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        // Needed before the next check: waitForFinished also returns false for a process that
        // never started, which would look like a window waiting for its user.
        QVERIFY(process.waitForStarted());
        // Still there a moment later: it waits for its user.
        QVERIFY(!process.waitForFinished(1500));
        QCOMPARE(process.state(), QProcess::Running);
        // No one will close the window, so the process is ended by force, and the wait after it
        // lets the exit be taken in before the output is read.
        process.kill();
        process.waitForFinished();
        QVERIFY(process.readAllStandardOutput().isEmpty());
        for (const QString& set : program.SetNames)
            QVERIFY(program.Unchanged(set));
    }

    void commandLineLeavesTheSelectionAlone()
    {
        InstalledProgram program;
        // Runs the window inside the test process, where its list and current set can be inspected
        // directly, which Run does not allow.
        TMainForm form(program.folder.ProgramFile(), {QStringLiteral("ferrilo"), QStringLiteral("-set=Docs")});
        auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
        QCOMPARE(list->selectedItems().first()->text(0), QStringLiteral("Broken"));
        form.show();
        // Keeps handling events until the window has closed itself after the run, and fails if
        // that takes longer than Qt Test's time limit.
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(list->selectedItems().first()->text(0), QStringLiteral("Broken"));
        // The current set and the selected row are separate: the run moved the first to Docs,
        // while the list still shows Broken selected as before.
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Docs"));
        QCOMPARE(form.CurrentSet->Size, 200);
        QVERIFY(!form.UnattendedFailed());
    }
};

QTEST_MAIN(UnattendedTest)
#include "test_unattended.moc"
