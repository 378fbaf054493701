// Copies made by several workers at once: the same tree as one worker makes, and every line, a
// failure's included, in the order of the walk.
#include "engine/support_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file and folder below root with what a copy must keep of it: bytes, time to the
// nanosecond, mode.
QStringList TreeOf(const QString& root)
{
    QStringList rows;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {"cannot stat " + path};
        QString row = path.mid(root.size());
        if (S_ISREG(st.st_mode)) {
            row += QStringLiteral(" %1 %2.%3 %4")
                       .arg(QString::number(st.st_mode, 8))
                       .arg(st.st_mtim.tv_sec)
                       .arg(st.st_mtim.tv_nsec)
                       .arg(QString::fromLatin1(ReadFile(path).toHex()));
        } else {
            row += u'/';
        }
        rows << row;
    }
    rows.sort();
    return rows;
}

RunResult RunWithWorkers(const SetData& set, const char* workers,
                         const std::function<void(TRunJob&, const QString&)>& onLine = nullptr)
{
    qputenv("FERRILO_COPY_WORKERS", workers);
    RunResult run = RunSet(set, JobModeBackup, AppData(), onLine);
    qunsetenv("FERRILO_COPY_WORKERS");
    return run;
}

void SetTime(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// Runs the named test of this program again as nobody, for files root could read anyway; empty
// when it passed, else its output.
QString RunAgainAsNobody(const char* testName)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                            QCoreApplication::applicationFilePath(), testName});
    const bool ended = child.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return QString();
    return output.isEmpty() ? QStringLiteral("the run as nobody failed") : output;
}

// The hidden files a copy writes before its rename, anywhere below root.
QStringList TemporariesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QStringLiteral(".ferrilo-")))
            found << path;
    }
    return found;
}

}  // namespace

class CopyWorkersTest : public QObject {
    Q_OBJECT
private slots:
    void severalWorkersCopyAsOneDoes()
    {
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        // Many small files in several folders, an empty one, one larger than a copy buffer,
        // odd modes and times with nanoseconds.
        for (int f = 0; f < 12; ++f) {
            for (int i = 0; i < 40; ++i) {
                const QString path = src + QStringLiteral("/d%1/f%2.txt").arg(f).arg(i);
                WriteFile(path, QByteArray::number(f * 1000 + i).repeated(i + 1));
                const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000 + f * 1000 + i, 123456789L + i}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), i % 3 == 0 ? 0600 : i % 3 == 1 ? 0644 : 0755), 0);
            }
        }
        WriteFile(src + "/d3/empty", QByteArray());
        QByteArray large(5 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = char((i * 7919) >> 3);
        WriteFile(src + "/d5/large.bin", large);

        const RunResult one = RunWithWorkers(CopySet("Copy", dir.path() + "/one", {src}), "1");
        const RunResult four = RunWithWorkers(CopySet("Copy", dir.path() + "/four", {src}), "4");
        QCOMPARE(one.Outcome, RunOutcome::Completed);
        QCOMPARE(four.Outcome, RunOutcome::Completed);
        const QStringList tree = TreeOf(dir.path() + "/one");
        QCOMPARE(tree.size(), 12 + 12 * 40 + 2 + 2);  // folders, files, the set's and item's folders
        QCOMPARE(TreeOf(dir.path() + "/four"), tree);
        QCOMPARE(TreeOf(dir.path() + "/one/Copy/src"), TreeOf(src));
        QCOMPARE(four.Texts, one.Texts);  // the same lines in the same order
    }

    void failuresComeInWalkOrder()
    {
        // Root reads everything; the unreadable file needs an unprivileged user.
        if (::geteuid() == 0) {
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    QCoreApplication::applicationFilePath(), "failuresComeInWalkOrder"});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
            return;
        }
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        for (int i = 0; i < 200; ++i)
            WriteFile(src + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
        // One file cannot be read, and another's copy cannot take its name: a folder holds it.
        QCOMPARE(::chmod(QFile::encodeName(src + "/f050.txt").constData(), 0), 0);
        WriteFile(dir.path() + "/bak/Copy/src/f150.txt/inside", "x");

        WriteFile(dir.path() + "/bak1/Copy/src/f150.txt/inside", "x");
        const RunResult one = RunWithWorkers(CopySet("Copy", dir.path() + "/bak1", {src}), "1");
        const RunResult run = RunWithWorkers(CopySet("Copy", dir.path() + "/bak", {src}), "4");
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        QStringList failed;
        for (int i = 1; i < run.Texts.size(); ++i) {
            if (!run.Texts[i].startsWith(QStringLiteral("!!!Couldn't copy ")))
                continue;
            // Each failure follows the line of its own file.
            QVERIFY2(run.Texts[i].startsWith("!!!Couldn't copy " + run.Texts[i - 1] + " to "),
                     qPrintable(run.Texts.mid(std::max(0, i - 2), 4).join(u'\n')));
            failed << run.Texts[i - 1].mid(src.size() + 1);
        }
        failed.sort();
        QCOMPARE(failed, (QStringList{"f050.txt", "f150.txt"}));
        QVERIFY2(run.Texts.contains(QStringLiteral("!!!2 files could not be backed up")), qPrintable(run.Texts.join(u'\n')));
        QCOMPARE(PathLines(run.Texts).size(), 200);
        QString oneText = one.Texts.join(u'\n');
        oneText.replace(dir.path() + "/bak1/", dir.path() + "/bak/");
        QCOMPARE(run.Texts.join(u'\n'), oneText);  // the lines of one worker, in its order
        QCOMPARE(FilesBelow(dir.path() + "/bak/Copy/src").size(), 198 + 1);  // and f150.txt/inside
        ::chmod(QFile::encodeName(src + "/f050.txt").constData(), 0644);
    }

    void newerLooksOnSeveralWorkersAsOnOne()
    {
        // Unreadable files need an unprivileged user.
        if (::geteuid() == 0) {
            const QString failed = RunAgainAsNobody("newerLooksOnSeveralWorkersAsOnOne");
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            return;
        }
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        for (int f = 0; f < 6; ++f)
            for (int i = 0; i < 50; ++i) {
                const QString path = src + QStringLiteral("/d%1/f%2.txt").arg(f).arg(i, 2, 10, QLatin1Char('0'));
                WriteFile(path, QByteArray::number(f * 100 + i));
                SetTime(path, 1600000000 + i);
            }
        SetData set = CopySet("Copy", dir.path() + "/one", {src});
        set.Newer = 1;
        SetData four = set;
        four.TargetPath = dir.path() + "/four";
        QCOMPARE(RunWithWorkers(set, "1").Outcome, RunOutcome::Completed);
        QCOMPARE(RunWithWorkers(four, "4").Outcome, RunOutcome::Completed);

        // Every seventh file changes; a new folder comes; one current and one changed file cannot
        // be read: only the changed one is said, since a current file is not opened.
        QStringList changed;
        for (int f = 0; f < 6; ++f)
            for (int i = f; i < 50; i += 7) {
                const QString name = QStringLiteral("d%1/f%2.txt").arg(f).arg(i, 2, 10, QLatin1Char('0'));
                WriteFile(src + "/" + name, "changed " + name.toUtf8());
                SetTime(src + "/" + name, 1700000000);
                changed << name;
            }
        WriteFile(src + "/new/n.txt", "new");
        SetTime(src + "/new/n.txt", 1700000000);
        QCOMPARE(::chmod(QFile::encodeName(src + "/d2/f01.txt").constData(), 0), 0);  // current
        QCOMPARE(::chmod(QFile::encodeName(src + "/d3/f10.txt").constData(), 0), 0);  // changed
        const RunResult oneRun = RunWithWorkers(set, "1");
        const RunResult fourRun = RunWithWorkers(four, "4");
        QCOMPARE(fourRun.Outcome, RunOutcome::CompletedWithFailures);
        QString oneText = oneRun.Texts.join(u'\n');
        oneText.replace(dir.path() + "/one/", dir.path() + "/four/");
        QCOMPARE(fourRun.Texts.join(u'\n'), oneText);
        QStringList named;
        for (const QString& line : PathLines(fourRun.Texts))
            named << line.mid(src.size() + 1);
        named.sort();
        QStringList expected = changed + QStringList{"new/n.txt"};
        expected.sort();
        QCOMPARE(named, expected);
        const QStringList failures = fourRun.Texts.filter(QStringLiteral("!!!Couldn't copy "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith("!!!Couldn't copy " + src + "/d3/f10.txt to "), qPrintable(failures[0]));
        QCOMPARE(fourRun.Texts.indexOf(failures[0]), fourRun.Texts.indexOf(src + "/d3/f10.txt") + 1);
        QCOMPARE(TreeOf(dir.path() + "/four"), TreeOf(dir.path() + "/one"));
        QCOMPARE(ReadFile(dir.path() + "/four/Copy/src/new/n.txt"), QByteArray("new"));
        QCOMPARE(ReadFile(dir.path() + "/four/Copy/src/d0/f07.txt"), QByteArray("changed d0/f07.txt"));
        QCOMPARE(ReadFile(dir.path() + "/four/Copy/src/d3/f10.txt"), QByteArray::number(310));  // kept
    }

    void stopMidRunLeavesNoTemporary_data()
    {
        QTest::addColumn<bool>("newer");
        QTest::newRow("copy") << false;
        QTest::newRow("newer") << true;
    }
    void stopMidRunLeavesNoTemporary()
    {
        // Stop while several workers are inside copies: each copy ends at its next buffer and takes
        // its hidden file with it; what has its name is whole.
        QFETCH(bool, newer);
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        for (int i = 0; i < 1500; ++i)
            WriteFile(src + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i), QByteArray::number(i).repeated(200));
        QByteArray large(3 * 1024 * 1024, 'L');
        for (int i = 0; i < 6; ++i)
            WriteFile(src + QStringLiteral("/d7/large%1.bin").arg(i), large);
        SetData set = CopySet("Copy", dir.path() + "/bak", {src});
        set.Newer = newer ? 1 : 0;
        int lines = 0;
        const RunResult run = RunWithWorkers(set, "4", [&](TRunJob& job, const QString& text) {
            if (text.startsWith(src) && ++lines == 700)
                job.Stop();
        });
        QCOMPARE(run.Outcome, RunOutcome::Stopped);
        QCOMPARE(run.Texts.mid(run.Texts.size() - 2),
                 (QStringList{"Aborted; the files done so far were backed up, the others keep their previous backup",
                              "Finished"}));
        QCOMPARE(run.Texts.filter("!!!"), QStringList());
        QCOMPARE(TemporariesBelow(dir.path() + "/bak"), QStringList());
        const QStringList copied = FilesBelow(dir.path() + "/bak/Copy/src");
        QVERIFY2(copied.size() >= 700 && copied.size() < 1506, qPrintable(QString::number(copied.size())));
        for (const QString& file : copied)
            QVERIFY2(ReadFile(dir.path() + "/bak/Copy/src/" + file) == ReadFile(src + "/" + file), qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(CopyWorkersTest)
#include "test_copyworkers.moc"
