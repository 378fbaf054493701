// Nothing is left out in silence: missing items, folders and files the walk may not read, FIFOs and
// files that grow while they are read, the run's own output inside an item, and copies on targets
// that keep coarse times.
#include "engine/Newer.h"
#include "engine/TargetPath.h"
#include "engine/support_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <optional>
#include <tuple>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Picks out the log lines that begin with "!!!", the mark of a failure, in the order they were
// logged. Plain notices such as "Passed over ..." are left out, which lets tests count failures
// exactly.
QStringList FailureLines(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts) {
        if (text.startsWith(QStringLiteral("!!!")))
            lines << text;
    }
    return lines;
}

// File times are counted in nanoseconds, so this is one second; the tests below build their times
// as multiples of it.
constexpr FileTimeNs Second = 1000000000;

}  // namespace

// Each test builds its tree in a temporary folder of its own, because many change permissions,
// owners or times that would disturb a neighbour. Tests that need root or special tools skip
// themselves where these are lacking.
class WalkErrorsTest : public QObject {
    Q_OBJECT
private slots:
    void missingItemIsAFailure_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("missing");  // relative to the temp folder
        QTest::newRow("backup") << JobModeBackup << "gone";
        QTest::newRow("calculate size") << JobModeCalcSize << "gone";
        // Here a parent of the path is a file, which the system reports with a different error
        // than a name that does not exist. Both must end in the same "Item not found" line.
        QTest::newRow("below a file") << JobModeBackup << "here/a.txt/x";
    }
    void missingItemIsAFailure()
    {
        QFETCH(int, mode);
        QFETCH(QString, missing);
        QTemporaryDir dir;
        WriteFile(dir.path() + "/here/a.txt", "a");
        // The missing item comes first, so the path logged for the second one proves that the run
        // went on after the failure.
        SetData set = CopySet("Missing", dir.path() + "/bak", {dir.path() + "/" + missing, dir.path() + "/here"});
        set.LastRun = 40000.0;
        const RunResult run = RunSet(set, mode);
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        QCOMPARE(FailureLines(run.Texts), QStringList{"!!!Item not found: " + dir.path() + "/" + missing});
        QCOMPARE(PathLines(run.Texts), QStringList{dir.path() + "/here/a.txt"});  // the next item is walked
        QCOMPARE(run.Set.Items[0].Size, 0);
        QCOMPARE(run.Set.Items[1].Size, 1);
        // A run with failures must leave LastRun at the value it was given, here 40000.0.
        QCOMPARE(run.Set.LastRun, 40000.0);
    }

    void unreadableFoldersAndFilesAreReported()
    {
        // Root reads everything; the check runs as an unprivileged user.
        if (::geteuid() == 0) {
            // The test starts its own program again as user and group 65534, naming this one test
            // function. In the child geteuid() is not 0, so it takes the path below; its exit code
            // is the result, and its merged output is shown if it fails.
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    QCoreApplication::applicationFilePath(), "unreadableFoldersAndFilesAreReported"});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAll().constData());
            return;
        }
        QTemporaryDir dir;
        const QString docs = dir.path() + "/docs";
        WriteFile(docs + "/ok.txt", "ok");
        WriteFile(docs + "/listonly/in.txt", "in");       // can be listed, not entered
        WriteFile(docs + "/closed/hidden.txt", "hidden"); // can be neither
        WriteFile(docs + "/secret.txt", "secret");        // cannot be read
        // The modes are set after the files are written, since the folders could not be filled
        // afterwards. 0444 on a folder lets its names be listed, but without the execute bit
        // nothing inside can be examined, so the failure names in.txt and not the folder.
        QCOMPARE(::chmod(QFile::encodeName(docs + "/listonly").constData(), 0444), 0);
        QCOMPARE(::chmod(QFile::encodeName(docs + "/closed").constData(), 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(docs + "/secret.txt").constData(), 0), 0);

        for (const int mode : {JobModeCalcSize, JobModeBackup}) {
            const RunResult run = RunSet(CopySet("Locked", dir.path() + "/bak", {docs}), mode);
            QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
            QStringList failures = FailureLines(run.Texts);
            QStringList expected{"!!!Couldn't read " + docs + "/listonly/in.txt: Permission denied",
                                 "!!!Couldn't list folder " + docs + "/closed: Permission denied"};
            // Calculating sizes does not need the content, so secret.txt fails in backup mode
            // alone. That adds two lines, one for the file and one with the count, making four
            // failures instead of two.
            if (mode == JobModeBackup) {
                expected << "!!!Couldn't copy " + docs + "/secret.txt to " + dir.path()
                        + "/bak/Locked/docs/secret.txt: Permission denied"
                         << "!!!1 file could not be backed up";
            }
            // The lines may come in any order, so each is looked for by itself; the comparison of
            // the two sizes afterwards rules out extra failures.
            for (const QString& line : expected)
                QVERIFY2(failures.contains(line), qPrintable(line + "\nnot in\n" + failures.join(u'\n')));
            QCOMPARE(failures.size(), expected.size());
        }
        QCOMPARE(ReadFile(dir.path() + "/bak/Locked/docs/ok.txt"), QByteArray("ok"));
        // Let the temp folder be removed.
        ::chmod(QFile::encodeName(docs + "/listonly").constData(), 0755);
        ::chmod(QFile::encodeName(docs + "/closed").constData(), 0755);
    }

    // What cannot be read as a file is said: a FIFO named as an item fails, one inside a tree is
    // passed over. A file that a writer process keeps appending to while it is read is backed up
    // as it was at its open, and said to have changed.
    void fifosAndGrowingFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QString>("line");  // %1: the file's path
        const QString changed = QStringLiteral("!!!%1 changed while it was read");
        // The item row fails because the user asked for that very path. The same FIFO inside a
        // tree gives just a notice, and its run counts as completed.
        QTest::newRow("FIFO named as an item") << "fifo item" << 0 << 1
                                               << "!!!Not backed up: %1 is a FIFO, socket or device, not a file or folder";
        QTest::newRow("FIFO in a tree") << "fifo in tree" << 0 << 1 << "Passed over %1: a FIFO, socket or device";
        QTest::newRow("growing file, Copy") << "growing" << 0 << 1 << changed;
        QTest::newRow("growing file, Zip Single") << "growing" << 1 << 0 << changed;
    }
    void fifosAndGrowingFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString docs = dir.path() + "/docs";
        WriteFile(docs + "/a.txt", "a");
        // The growing file and the FIFO in a tree lie inside docs and are met by the walk. The
        // FIFO item lies beside docs, so it is reached only through its own entry in the set.
        const QString special = kind == "growing" ? docs + "/grow.bin" : kind == "fifo item" ? dir.path() + "/fifo" : docs + "/fifo";
        QByteArray original;
        if (kind == "growing") {
            // 32 << 20 is 33,554,432 bytes, all of them 'o'. The writer appends the word "grown",
            // so any added byte that slipped into the backup would make it differ from this
            // content.
            original = QByteArray(32 << 20, 'o');
            WriteFile(special, original);
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
        }
        SetData set = CopySet("Odd", dir.path() + "/bak", kind == "fifo item" ? QStringList{docs, special} : QStringList{docs});
        set.Compress = compress;
        set.TargetType = targetType;
        QVERIFY(QDir().mkpath(dir.path() + "/bak"));

        // The writer starts once the read is under way and has added to the file before the
        // read goes on; it writes until the run has ended.
        struct StartWriterWhenRead : ProgressReporter {
            // Stays empty in the FIFO rows, which turns the reporter off: BytesDone then returns
            // at once.
            QByteArray File;
            qint64 Size = 0;
            // Process id of the shell, 0 as long as none runs. It is atomic, as is the flag below,
            // so the values hold even if progress is reported from a thread other than the test's.
            std::atomic<pid_t> Writer{0};
            std::atomic_flag Started = ATOMIC_FLAG_INIT;
            void BytesDone(qint64) override
            {
                // Only the first call gets past the flag, so one writer is started however often
                // progress is reported.
                if (File.isEmpty() || Started.test_and_set())
                    return;
                const QByteArray script = "while :; do printf grown >> '" + File + "'; done";
                const char* argv[] = {"sh", "-c", script.constData(), nullptr};
                pid_t pid = 0;
                // posix_spawn returns an error number and not -1. On failure Writer stays 0, and
                // the check after the run reports that the writer never started.
                if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                    return;
                Writer = pid;
                struct stat st {};
                // Holds up the read until the file has really grown, looking about once a
                // millisecond and giving up after 10,000 tries, roughly ten seconds. Without the
                // wait, the read could end before the shell's first append.
                for (int i = 0; i < 10000 && ::stat(File.constData(), &st) == 0 && st.st_size == Size; ++i)
                    ::usleep(1000);
            }
        } writer;
        if (kind == "growing") {
            writer.File = QFile::encodeName(special);
            writer.Size = original.size();
        }
        const RunResult run = RunSet(set, JobModeBackup, AppData{dir.path() + "/temp"}, nullptr, &writer);
        // The writer is an endless loop, so it is killed and reaped before the first check: a
        // failing QVERIFY returns from the test at once and would leave it running.
        if (writer.Writer != 0) {
            ::kill(writer.Writer, SIGKILL);
            ::waitpid(writer.Writer, nullptr, 0);
        }

        QVERIFY2(run.Texts.contains(line.arg(special)), qPrintable(run.Texts.join('\n')));
        QCOMPARE(run.Outcome, kind == "fifo in tree" ? RunOutcome::Completed : RunOutcome::CompletedWithFailures);
        QCOMPARE(FailureLines(run.Texts).size(), kind == "fifo in tree" ? 0 : 1);
        QStringList paths = PathLines(run.Texts);
        paths.sort();
        // The growing file is still logged as a path, since it is backed up in spite of its
        // failure line. A FIFO never appears among the paths.
        const QStringList walked = kind == "growing" ? QStringList{docs + "/a.txt", special} : QStringList{docs + "/a.txt"};
        QCOMPARE(paths, walked);
        if (kind != "growing") {
            QCOMPARE(FilesBelow(dir.path() + "/bak"), QStringList{"Odd/docs/a.txt"});
            return;
        }
        QVERIFY2(writer.Writer != 0, "the writer never started");
        // Confirms that the source did grow; if it had not, finding the original content in the
        // backup would prove nothing.
        QVERIFY(QFileInfo(special).size() > original.size());
        if (compress == 0) {
            QVERIFY(ReadFile(dir.path() + "/bak/Odd/docs/grow.bin") == original);
        } else {
            const QList<ZipEntry> entries = ReadZip(dir.path() + "/bak/Odd.zip");
            // The archive holds a.txt and the growing file. Their order is not fixed, so either
            // entry may carry the original content.
            QCOMPARE(entries.size(), 2);
            QVERIFY(entries[0].Data == original || entries[1].Data == original);
        }
    }

    // Links in the walk, run as root with links that another user planted in a folder of theirs:
    // nothing a link of theirs leads to is backed up unless they own it, also when a file is
    // swapped for a link between the listing and the open.
    void linksOfAnotherUser_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QString>("plant");      // run by the planter in the folder before the run
        QTest::addColumn<QString>("swap");       // run by the planter when the file's turn comes
        QTest::addColumn<QString>("line");       // the "!!!" line, or empty
        QTest::addColumn<bool>("backedUp");      // the planted name's content is in the backup
        // The three ways of writing a backup are each tried with three plants, nine rows in all,
        // because the rule on links must hold whichever way the file is opened and stored.
        for (const auto& [compress, targetType, kind] : {std::tuple{0, 1, "Copy"}, {1, 0, "Zip Single"}, {1, 1, "Zip Multi"}}) {
            const QString k = QString::fromLatin1(kind) + ", ";
            QTest::newRow(qPrintable(k + "their link to root's file"))
                << compress << targetType << "ln -s ../secret.txt x.txt" << "" << "!!!Link not followed: %1" << false;
            QTest::newRow(qPrintable(k + "their link to their own file"))
                << compress << targetType << "echo mine > own && ln -s own x.txt" << "" << "" << true;
            // At listing time x.txt is an ordinary file of the planter's. It turns into a link
            // afterwards, so a check made during the listing alone would miss it.
            QTest::newRow(qPrintable(k + "file swapped for a link"))
                << compress << targetType << "echo mine > x.txt" << "rm x.txt && ln -s ../secret.txt x.txt"
                << "replaced by a link after it was listed" << false;
        }
    }
    void linksOfAnotherUser()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(QString, plant);
        QFETCH(QString, swap);
        QFETCH(QString, line);
        QFETCH(bool, backedUp);
        if (::geteuid() != 0)
            QSKIP("needs root: a second user plants the links and root runs the set");
        const auto ids = PlanterIds();
        if (!ids)
            QSKIP("no second user could be made (useradd)");
        QTemporaryDir dir;
        // QTemporaryDir creates its folder for the owner alone. The second user has to pass
        // through it to reach docs, while secret.txt stays closed to them by its own mode 0600.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        WriteFile(dir.path() + "/secret.txt", "root only");
        QVERIFY(::chmod(QFile::encodeName(dir.path() + "/secret.txt").constData(), 0600) == 0);
        const QString docs = dir.path() + "/docs";
        QVERIFY(QDir().mkpath(docs));
        // Owning docs lets the planter create, remove and replace names in it. The commands run
        // under the planter's ids, so the links belong to them, which is what the walk has to
        // notice.
        QVERIFY(::chown(QFile::encodeName(docs).constData(), ids->first, ids->second) == 0);
        QVERIFY(AsPlanter(ids->first, ids->second, "cd '" + docs + "' && " + plant));

        SetData set = CopySet("Links", dir.path() + "/bak", {docs});
        set.Compress = compress;
        set.TargetType = targetType;
        QVERIFY(QDir().mkpath(dir.path() + "/bak"));
        struct SwapWhenStarted : ProgressReporter {
            std::function<void(const QString&)> Started;
            // Between the listing and the open, where a planted link would be followed.
            void FileReached(const QString& path) override { Started(path); }
        } swapper;
        // Acts only when x.txt is reached and only in the rows with a swap command; other files
        // and rows pass through untouched. The captured locals outlive the run, which ends before
        // this function does.
        swapper.Started = [&](const QString& path) {
            if (!swap.isEmpty() && path == docs + "/x.txt")
                QVERIFY(AsPlanter(ids->first, ids->second, "cd '" + docs + "' && " + swap));
        };
        const RunResult run = RunSet(set, JobModeBackup, AppData{dir.path() + "/temp"}, nullptr, &swapper);

        const QStringList failures = FailureLines(run.Texts);
        if (line.isEmpty()) {
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            QCOMPARE(failures, QStringList());
        } else {
            QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
            // Exactly two failure lines are expected, and the first must be the one about x.txt.
            // The swap row's text has no %1, so arg() leaves it as it is and the path needs the
            // separate check that follows.
            QVERIFY2(failures.size() == 2 && failures[0].contains(line.arg(docs + "/x.txt")),
                     qPrintable(failures.join('\n')));
            QVERIFY(failures[0].contains(docs + "/x.txt"));
        }
        // Whatever the mode, root's file never reaches the backup.
        QByteArray everything;
        // Collects the content of the whole backup, from plain copies or from the entries of each
        // archive, so that the two checks at the end hold for the three kinds of target alike.
        for (const QString& file : FilesBelow(dir.path() + "/bak")) {
            const QString path = dir.path() + "/bak/" + file;
            if (compress == 0) {
                everything += ReadFile(path);
            } else {
                for (const ZipEntry& entry : ReadZip(path))
                    everything += entry.Data;
                // Archives are the owner's alone.
                QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                         QFileDevice::Permissions());
            }
        }
        QVERIFY(!everything.contains("root only"));
        // In the swap row the planter's own text is missing too: the file that held it was removed
        // before the open, and the link in its place is refused.
        QCOMPARE(everything.contains("mine"), backedUp);
    }

    void ownOutputInsideTheItemIsNeverWalked_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("useTemp");
        QTest::newRow("Copy") << 0 << 1 << 0;
        QTest::newRow("Zip Single") << 1 << 0 << 0;
        QTest::newRow("Zip Multi in the temp folder") << 1 << 1 << 1;
    }
    void ownOutputInsideTheItemIsNeverWalked()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, useTemp);
        QTemporaryDir tree;
        const QString home = tree.path() + "/home";
        WriteFile(home + "/a.txt", "a");
        WriteFile(home + "/sub/b.txt", "b");
        // The temp folder also lies inside the item and must be passed over whole, even a file
        // there that no run made and also in the rows that do not use the temp folder.
        WriteFile(home + "/tmp/left over.zip", "from another program");  // the temp folder's
        QVERIFY(QDir().mkpath(home + "/bak"));
        SetData set = CopySet("Own", home + "/bak/", {home});
        set.Compress = compress;
        set.TargetType = targetType;
        set.UseTemp = useTemp;
        // With a timestamp each run writes under a new name, so from the second run on the target
        // holds output whose name differs from the current one. Leaving out just the current name
        // would let the older output be walked.
        set.Timestamp = 1;
        AppData settings;
        settings.TempPath = home + "/tmp";
        QStringList written;
        for (int run = 0; run < 3; ++run) {
            // Three runs a day apart: each writes under a target name of its own.
            set.LastRun = 40000.0 + run;
            const QString name = TargetNameOf(set.Name, true, set.LastRun);
            // Target type 0 gives one archive per run, otherwise there is one file for each source
            // file, with .zip added when compressing. The list grows over the three runs to three
            // archives or six files.
            if (targetType == 0)
                written << name + ".zip";
            else
                written << name + "/home/a.txt" + (compress ? ".zip" : "") << name + "/home/sub/b.txt" + (compress ? ".zip" : "");
            const RunResult result = RunSet(set, JobModeBackup, settings);
            QVERIFY2(result.Outcome == RunOutcome::Completed, qPrintable(result.Texts.join(u'\n')));
            QStringList paths = PathLines(result.Texts);
            paths.sort();
            // Two paths and 2 bytes on each run, however much output the earlier runs have left in
            // bak.
            QCOMPARE(paths, (QStringList{home + "/a.txt", home + "/sub/b.txt"}));
            QCOMPARE(result.Set.Items[0].Size, 2);
        }
        written.sort();
        QCOMPARE(FilesBelow(home + "/bak"), written);
    }

    // A real FAT target: times in even seconds, no permission bits. Copies land, and Newer passes
    // them over on the next run.
    void fatTarget()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a FAT image needs root");
        if (QStandardPaths::findExecutable("mkfs.vfat", {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty()
            || QStandardPaths::findExecutable("fusefat").isEmpty() || !QFile::exists("/dev/fuse"))
            QSKIP("no FAT target here: needs mkfs.vfat (dosfstools), fusefat and /dev/fuse");
        QTemporaryDir dir;
        const QString image = dir.path() + "/fat.img";
        const QString mount = dir.path() + "/fat";
        QVERIFY(QDir().mkpath(mount));
        {
            // The inner block closes the image before mkfs.vfat opens it. The image is only
            // resized and not filled, 16 MiB in length.
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(16) << 20));
        }
        QCOMPARE(QProcess::execute(QStandardPaths::findExecutable("mkfs.vfat", {"/usr/sbin", "/sbin"}), {"-S", "512", image}), 0);
        QProcess fuse;
        fuse.start("fusefat", {"-o", "rw+", image, mount});
        // fusefat goes into the background once the image is mounted, so the end of the started
        // process with exit code 0 means the folder is ready for use.
        if (!fuse.waitForFinished(30000) || fuse.exitCode() != 0)
            QSKIP(qPrintable("fusefat could not mount the image: " + fuse.readAllStandardError()));
        // Unmounts on every way out of the test, a failed check included. It is declared after dir
        // and therefore runs before dir's destructor, which could not remove a folder that is
        // still a mount point.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mount}); });

        const QString source = dir.path() + "/src";
        WriteFile(source + "/a.txt", "a");
        WriteFile(source + "/sub/b.txt", "b");
        // 1,700,000,001.7 seconds. FAT can store only 1,700,000,000, so the copy looks 1.7 seconds
        // older than its source although nothing has changed.
        const FileTimeNs odd = qint64(1700000001) * Second + 700000000;  // an odd second and a fraction
        SetModificationTime(source + "/a.txt", odd);
        SetModificationTime(source + "/sub/b.txt", odd);
        SetData set = CopySet("Fat", mount, {source});
        set.Newer = 1;

        RunResult run = RunSet(set, JobModeBackup);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Texts.join(u'\n')));
        QCOMPARE(PathLines(run.Texts).size(), 2);
        QCOMPARE(ReadFile(mount + "/Fat/src/sub/b.txt"), QByteArray("b"));
        // FAT keeps even seconds: the copy has the source's time cut to them.
        QCOMPARE(ReadFileStatus(mount + "/Fat/src/a.txt").ModTime, odd - Second - 700000000);

        // Nothing was touched, so the second run must log no path. A plain "source is newer" test
        // would copy both files again on each run because of the 1.7 seconds.
        run = RunSet(set, JobModeBackup);
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(PathLines(run.Texts), QStringList());

        // Two seconds on, the source is at 1,700,000,003.7, which FAT would store as ...002 and no
        // longer as ...000. So a.txt is copied again while b.txt is still passed over.
        SetModificationTime(source + "/a.txt", odd + 2 * Second);
        run = RunSet(set, JobModeBackup);
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(PathLines(run.Texts), QStringList{source + "/a.txt"});
    }

    void newerAtTheTargetsPrecision_data()
    {
        QTest::addColumn<qint64>("source");
        QTest::addColumn<qint64>("copy");
        QTest::addColumn<bool>("current");
        // The base has no fraction and is even, so it could come from any of the file systems
        // named below. What a row adds to it decides how coarse the copy's time appears.
        const qint64 t = qint64(1700000000) * Second;  // an even second
        QTest::newRow("FAT rounded down to an even second") << t + Second + 700000000 << t << true;
        // A difference of exactly two seconds is already a full FAT step, so the copy is out of
        // date; the 1.7 seconds of the row above are not.
        QTest::newRow("FAT, source 2 s on") << t + 2 * Second << t << false;
        QTest::newRow("SMB whole second") << t + 300000000 << t << true;
        // A copy time that ends in 1 ns cannot have been rounded to a coarser step, so the two
        // times are compared exactly and 0.1 seconds count.
        QTest::newRow("ext4, 0.1 s later") << t + 100000001 << t + 1 << false;
        QTest::newRow("ext4, same time") << t + 123456789 << t + 123456789 << true;
        QTest::newRow("ext4, source older") << t + 123456789 << t + 223456789 << true;
        // The copy's 10,000,000 ns fit a 10 ms step. Cut to that step, the source's 12,345,678 ns
        // become the same value, so the copy is current; at 20,000,000 ns in the next row it is
        // not.
        QTest::newRow("exFAT 10 ms") << t + 12345678 << t + 10000000 << true;
        QTest::newRow("exFAT, a step on") << t + 20000000 << t + 10000000 << false;
        // The same rule with a finer step: 123,456,789 ns cut to hundreds give 123,456,700, the
        // copy's time. One step more, 123,456,800, makes the source newer.
        QTest::newRow("NTFS 100 ns") << t + 123456789 << t + 123456700 << true;
        QTest::newRow("NTFS, a step on") << t + 123456800 << t + 123456700 << false;
        // Negative times must be rounded down and not towards zero. The source is at -2.5 seconds,
        // and the even second below it is -4, the copy's time; cutting towards zero would give -2.
        QTest::newRow("before 1970") << -3 * Second + 500000000 << -4 * Second << true;
    }
    void newerAtTheTargetsPrecision()
    {
        QFETCH(qint64, source);
        QFETCH(qint64, copy);
        QFETCH(bool, current);
        QCOMPARE(CopyIsCurrent(source, copy), current);

        // The same through a run with Newer: a copy that is current is passed over.
        QTemporaryDir dir;
        WriteFile(dir.path() + "/src/f.txt", "new");
        // The old copy is put where the run would write it: the set's name, then the item's
        // folder, then the file. Both texts are three bytes long, so the sizes do not tell source
        // and copy apart.
        WriteFile(dir.path() + "/bak/Newer/src/f.txt", "old");
        // The times are set after both files are written, because writing would replace them with
        // the present time.
        SetModificationTime(dir.path() + "/src/f.txt", source);
        SetModificationTime(dir.path() + "/bak/Newer/src/f.txt", copy);
        SetData set = CopySet("Newer", dir.path() + "/bak", {dir.path() + "/src"});
        set.Newer = 1;
        const RunResult run = RunSet(set, JobModeBackup);
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        // The content shows what the run decided: "old" means that the copy was passed over, "new"
        // that it was written again.
        QCOMPARE(ReadFile(dir.path() + "/bak/Newer/src/f.txt"), QByteArray(current ? "old" : "new"));
    }
};

QTEST_GUILESS_MAIN(WalkErrorsTest)
#include "test_walkerrors.moc"
