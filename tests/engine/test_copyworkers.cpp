// Copies made by several workers at once: the same tree as one worker makes, and every line, a
// failure's included, in the order of the walk.
#include "engine/support_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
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

RunResult RunWithWorkers(const SetData& set, const char* workers)
{
    qputenv("FERRILO_COPY_WORKERS", workers);
    RunResult run = RunSet(set, JobModeBackup);
    qunsetenv("FERRILO_COPY_WORKERS");
    return run;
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
};

QTEST_GUILESS_MAIN(CopyWorkersTest)
#include "test_copyworkers.moc"
