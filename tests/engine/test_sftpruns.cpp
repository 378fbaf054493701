// Whole backup runs to an sftp target, against a real OpenSSH server on 127.0.0.1: every mode byte
// for byte, both ways of logging in with a key, host keys unknown, pinned and changed, a refused
// key, a server that dies mid-upload (one large file, or many small ones in flight) or whose disk
// fills up, Stop inside an upload, many small uploads in flight in walk order, and Newer on the
// server's file times.
#include "engine/FRJobUnit.h"
#include "engine/support_run.h"
#include "platform/PathText.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"
#include "zip/FRCompUnit.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <unistd.h>

namespace {

enum Mode { Copy, ZipMulti, ZipSingle };

// Acts once a given number of bytes of file data has moved.
class BytesTrigger : public ProgressReporter {
public:
    qint64 At = 0;
    std::function<void()> Action;
    void BytesDone(qint64 bytes) override
    {
        if ((done += bytes) >= At && Action)
            std::exchange(Action, nullptr)();
    }

private:
    std::atomic<qint64> done{0};
};

QStringList Failures(const RunResult& run)
{
    return run.Texts.filter(QRegularExpression(QStringLiteral("^!!!")));
}

QStringList Temporaries(const QString& root)
{
    return FilesBelow(root).filter(QRegularExpression(QStringLiteral("(^|/)\\.ferrilo-")));
}

// What a run told its progress: each file dealt with, and how, in the order told.
class FilesTold : public ProgressReporter {
public:
    QStringList Done;
    qint64 Bytes = 0;
    void BytesDone(qint64 bytes) override { Bytes += bytes; }
    void FileDone(const QString& path, bool ok) override { Done << (ok ? QStringLiteral("ok ") : QStringLiteral("failed ")) + path; }
};

// Uploads one at a time (no lanes) while it lives.
struct OneAtATime {
    OneAtATime() { qputenv("FERRILO_UPLOADS", "1"); }
    ~OneAtATime() { qunsetenv("FERRILO_UPLOADS"); }
};

// A tmpfs of a few hundred KiB mounted on folder while it lives (root only).
struct SmallDisk {
    QString Folder;
    bool Mounted = false;
    explicit SmallDisk(const QString& folder) : Folder(folder)
    {
        QDir().mkpath(folder);
        Mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                              QStringLiteral("size=512k"), QStringLiteral("tmpfs"), folder}) == 0;
    }
    ~SmallDisk()
    {
        if (Mounted)
            QProcess::execute(QStringLiteral("umount"), {Folder});
    }
};

}  // namespace

Q_DECLARE_METATYPE(Mode)

class SftpRunsTest : public QObject {
    Q_OBJECT

    SshTestServer server;
    QTemporaryDir home;     // the user's home of these runs: ~/.ssh is in it
    QTemporaryDir sources;
    QTemporaryDir temp;
    AppData settings;

    QString KnownHosts() const { return home.filePath(QStringLiteral(".ssh/known_hosts")); }
    void KnowServer(bool known)
    {
        QVERIFY(WriteBytes(KnownHosts(), known ? QStringLiteral("[127.0.0.1]:%1 %2\n")
                                                     .arg(server.Port())
                                                     .arg(server.HostKeyLine())
                                                     .toUtf8()
                                               : QByteArray()));
    }
    QString Base() const { return server.Home() + QStringLiteral("/bak/pc"); }

    QString Source(const QString& relative, const QByteArray& bytes)
    {
        const QString path = sources.filePath(relative);
        WriteFile(path, bytes);
        return path;
    }

    // A set named Docs backing up items (below sources) to bak/pc on the test server, logging in
    // with the authorized key file.
    SetData MakeSet(Mode mode, const QStringList& items) const
    {
        SetData set = CopySet(QStringLiteral("Docs"), QString(), {});
        set.TargetPath = QStringLiteral("sftp://127.0.0.1:%1/bak/pc").arg(server.Port());
        set.Compress = mode == Copy ? 0 : 1;
        set.TargetType = mode == ZipSingle ? 0 : 1;
        set.SftpKey = server.ClientKey();
        for (const QString& item : items)
            set.Items.Append(ItemData{sources.filePath(item), 0});
        return set;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && sources.isValid() && temp.isValid());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".ssh"))));
        // ~/.ssh and the agent are the test's own: never the user's.
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("SSH_AUTH_SOCK");
        settings.TempPath = temp.path();
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    }

    void init()
    {
        KnowServer(true);
        QDir(server.Home()).removeRecursively();
        QVERIFY(QDir().mkpath(server.Home()));
        QDir(sources.path()).removeRecursively();
        QVERIFY(QDir().mkpath(sources.path()));
    }

    // Every mode arrives byte for byte and leaves nothing temporary on either side; a key from the
    // agent logs in as well as a key file; verify after backup reads the uploads back.
    void roundTrips_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("agent");
        QTest::addColumn<bool>("verify");
        QTest::newRow("Copy, key file") << Copy << false << false;
        QTest::newRow("Copy, agent, verify") << Copy << true << true;
        QTest::newRow("Zip Single, agent") << ZipSingle << true << false;
        QTest::newRow("Zip Single, key file, verify") << ZipSingle << false << true;
        QTest::newRow("Zip Multi, key file, verify") << ZipMulti << false << true;
    }
    void roundTrips()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, agent);
        QFETCH(bool, verify);
        const QMap<QString, QByteArray> files{
            {QStringLiteral("sub/f.txt"), QByteArray("the file of the example\n")},
            {QStringLiteral("top.bin"), NoiseBytes(3 * 1024 * 1024 + 7, 5)},
            {QStringLiteral("sub/deeper/empty"), QByteArray()},
            {QStringLiteral("odd name ü #1.txt"), QByteArray("x")},
        };
        for (auto it = files.begin(); it != files.end(); ++it)
            Source(QStringLiteral("docs/") + it.key(), it.value());
        SetData set = MakeSet(mode, {QStringLiteral("docs")});
        set.Verify = verify ? 1 : 0;
        SshTestAgent sshAgent;
        if (agent) {
            QVERIFY2(sshAgent.Start(), qPrintable(sshAgent.ErrorText()));
            QVERIFY2(sshAgent.Add(server.ClientKey()), qPrintable(sshAgent.ErrorText()));
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(sshAgent.Socket()));
            set.SftpKey.clear();  // and ~/.ssh holds no key: only the agent can log in
        }
        const RunResult run = RunSet(set, JobModeBackup, settings);
        qunsetenv("SSH_AUTH_SOCK");
        QCOMPARE(Failures(run), QStringList());
        QCOMPARE(run.Outcome, RunOutcome::Completed);

        QStringList expected;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString local = sources.filePath(QStringLiteral("docs/") + it.key());
            if (mode == ZipSingle)
                continue;
            const QString remote = Base() + QStringLiteral("/Docs/docs/") + it.key();
            if (mode == Copy) {
                expected << remote;
                QCOMPARE(ReadFile(remote), it.value());
                // The server keeps the file's own time, to the second.
                QCOMPARE(FileTime(remote).toSecsSinceEpoch(), FileTime(local).toSecsSinceEpoch());
            } else {
                expected << remote + QStringLiteral(".zip");
                const QList<ZipEntry> entries = ReadZip(remote + QStringLiteral(".zip"));
                QCOMPARE(entries.size(), 1);
                QCOMPARE(entries[0].Name, ZlibZip::EntryName(local));
                QCOMPARE(entries[0].Data, it.value());
            }
        }
        if (mode == ZipSingle) {
            expected << Base() + QStringLiteral("/Docs.zip");
            QMap<QString, QByteArray> entries;
            for (const ZipEntry& entry : ReadZip(expected[0]))
                entries.insert(entry.Name, entry.Data);
            QCOMPARE(entries.size(), files.size());
            for (auto it = files.begin(); it != files.end(); ++it)
                QCOMPARE(entries.value(ZlibZip::EntryName(sources.filePath(QStringLiteral("docs/") + it.key()))), it.value());
        }
        expected.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(server.Home() + u'/')), QString());
        expected.sort();
        QCOMPARE(FilesBelow(server.Home()), expected);
        QCOMPARE(FilesBelow(temp.path()), QStringList());
    }

    // Host keys in unattended runs: an unknown one is refused with its fingerprint, a pinned one
    // goes, a Yes of the window pins it, and a changed one fails whatever is pinned or answered,
    // naming both fingerprints.
    void hostKeys()
    {
        Source(QStringLiteral("docs/a.txt"), "a");
        KnowServer(false);
        SetData set = MakeSet(Copy, {QStringLiteral("docs")});
        RunResult run = RunSet(set, JobModeBackup, settings);
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QCOMPARE(Failures(run).size(), 1);
        QVERIFY2(Failures(run)[0].contains(server.HostFingerprint()), qPrintable(Failures(run)[0]));
        QCOMPARE(FilesBelow(server.Home()), QStringList());

        // The window's Yes: asked once, with the key, and pinned in the job's set.
        QStringList asked;
        {
            MemoryLogPane log;
            TRunJob job(set, settings, log);
            job.CertificateQuestion = [&](const PeerProof& proof) {
                asked << proof.Kind + u' ' + proof.Fingerprint;
                return true;
            };
            QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
            QCOMPARE(job.Set().SftpHostKey, server.HostFingerprint());
        }
        QCOMPARE(asked, QStringList{QStringLiteral("host key ") + server.HostFingerprint()});

        set.SftpHostKey = server.HostFingerprint();
        run = RunSet(set, JobModeBackup, settings);
        QCOMPARE(Failures(run), QStringList());
        QCOMPARE(run.Outcome, RunOutcome::Completed);

        // The server gets a new key.
        const QString oldFingerprint = server.HostFingerprint();
        server.Stop();
        QVERIFY(server.NewHostKey());
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QVERIFY(server.HostFingerprint() != oldFingerprint);
        // The pin names the old key: the new one is refused whatever the window would answer,
        // and the pin stays.
        MemoryLogPane log;
        SetData moved = set;
        moved.TargetPath = MakeSet(Copy, {}).TargetPath;  // the restarted server's port
        TRunJob changed(moved, settings, log);
        changed.CertificateQuestion = [&](const PeerProof& proof) {
            asked << proof.Fingerprint;
            return true;
        };
        QCOMPARE(changed.Run(JobModeBackup), RunOutcome::Failed);
        QCOMPARE(asked.size(), 1);
        const QStringList failures = log.Lines().filter(QStringLiteral("!!!"));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(oldFingerprint) && failures[0].contains(server.HostFingerprint()),
                 qPrintable(failures[0]));
        QCOMPARE(changed.Set().SftpHostKey, oldFingerprint);
    }

    // A key the server does not take: one "!!!" line that names what was tried, and one connection
    // only (no second try with each file).
    void wrongKeyRefusedOnce()
    {
        for (int n = 0; n < 3; ++n)
            Source(QStringLiteral("docs/f%1.txt").arg(n), "x");
        QString error;
        QVERIFY2(MakeKeyPair(home.filePath(QStringLiteral("stranger")), QString(), &error), qPrintable(error));
        SetData set = MakeSet(Copy, {QStringLiteral("docs")});
        set.SftpKey = home.filePath(QStringLiteral("stranger"));
        const qsizetype connectionsBefore = server.Log().count(QStringLiteral("Connection from"));
        const RunResult run = RunSet(set, JobModeBackup, settings);
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QCOMPARE(Failures(run).size(), 1);
        QVERIFY2(Failures(run)[0].contains(set.SftpKey + QStringLiteral(" (refused)")), qPrintable(Failures(run)[0]));
        QCOMPARE(server.Log().count(QStringLiteral("Connection from")) - connectionsBefore, 1);
        QCOMPARE(FilesBelow(server.Home()), QStringList());
    }

    // The server dies mid-upload: the old backup stays whole, and the next run clears what the cut
    // upload left and puts the new file in place.
    void killedMidUpload_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("Copy") << Copy;
        QTest::newRow("Zip Single") << ZipSingle;
    }
    void killedMidUpload()
    {
        QFETCH(Mode, mode);
        const QByteArray old("the last good backup");
        const QString remote = Base() + (mode == Copy ? QStringLiteral("/Docs/docs/big.bin") : QStringLiteral("/Docs.zip"));
        WriteFile(remote, old);
        const QByteArray bytes = NoiseBytes(24 * 1024 * 1024, 9);
        Source(QStringLiteral("docs/big.bin"), bytes);
        SetData set = MakeSet(mode, {QStringLiteral("docs")});
        set.Compress = mode == Copy ? 0 : 1;
        BytesTrigger killer;
        // Zip Single reads the file into the archive first, then uploads as many bytes again.
        killer.At = (mode == Copy ? 0 : bytes.size()) + 4 * 1024 * 1024;
        killer.Action = [&] { server.KillConnections(); };
        // Runs of a set with its file, whose lock file keeps the record of what a run left.
        const QString setFile = sources.filePath(QStringLiteral("Docs.ini"));
        MemoryLogPane cutLog;
        {
            TRunJob job(set, settings, cutLog, setFile);
            job.SetProgress(&killer);
            QVERIFY(job.Run(JobModeBackup) != RunOutcome::Completed);
        }
        QVERIFY(!cutLog.Lines().filter(QStringLiteral("!!!")).isEmpty());
        QCOMPARE(ReadFile(remote), old);
        QCOMPARE(Temporaries(server.Home()).size(), 1);

        MemoryLogPane nextLog;
        TRunJob next(set, settings, nextLog, setFile);
        QCOMPARE(next.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(nextLog.Lines().filter(QStringLiteral("!!!")), QStringList());
        QVERIFY2(nextLog.Lines().contains(QStringLiteral("Docs: Removed 1 temporary file left on SSH server 127.0.0.1:%1 "
                                                         "by an earlier run that did not end").arg(server.Port())),
                 qPrintable(nextLog.Lines().join(u'\n')));
        QCOMPARE(Temporaries(server.Home()), QStringList());
        if (mode == Copy)
            QCOMPARE(ReadFile(remote), bytes);
        else
            QCOMPARE(ReadZip(remote).value(0).Data, bytes);
    }

    // The server dies while many small files are in flight (each connection holding an upload and
    // the next one's temporary): every file there is either the old backup or the whole new file,
    // and the next run clears what was left and completes.
    void killedWithManyInFlight_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("newer");
        QTest::newRow("Copy") << Copy << false;
        QTest::newRow("Copy, Newer") << Copy << true;
        QTest::newRow("Zip Multi") << ZipMulti << false;
    }
    void killedWithManyInFlight()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, newer);
        const QByteArray old("the last good backup");
        const QString ext = mode == Copy ? QString() : QStringLiteral(".zip");
        QMap<QString, QByteArray> files;
        for (int n = 0; n < 150; ++n) {
            const QString name = QStringLiteral("docs/%1/f%2.bin").arg(QChar(u'a' + n % 3)).arg(n, 3, 10, QChar(u'0'));
            files.insert(name, NoiseBytes(20000 + n, n));
            Source(name, files[name]);
            const QString remote = Base() + QStringLiteral("/Docs/") + name + ext;
            WriteFile(remote, old);
            SetFileTime(remote, QDateTime::currentDateTimeUtc().addDays(-2));
        }
        SetData set = MakeSet(mode, {QStringLiteral("docs")});
        set.Newer = newer ? 1 : 0;
        const QString setFile = sources.filePath(QStringLiteral("Docs.ini"));
        BytesTrigger killer;
        killer.At = 1024 * 1024;
        killer.Action = [&] { server.KillConnections(); };
        MemoryLogPane cutLog;
        {
            TRunJob job(set, settings, cutLog, setFile);
            job.SetProgress(&killer);
            QVERIFY(job.Run(JobModeBackup) != RunOutcome::Completed);
        }
        QVERIFY(!cutLog.Lines().filter(QStringLiteral("!!!")).isEmpty());
        int renewed = 0;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString remote = Base() + QStringLiteral("/Docs/") + it.key() + ext;
            const QByteArray there = ReadFile(remote);
            if (there == old)
                continue;
            ++renewed;
            QCOMPARE(mode == Copy ? there : ReadZip(remote).value(0).Data, it.value());
        }
        QVERIFY2(renewed < files.size(), "the server was killed after the last upload");

        MemoryLogPane nextLog;
        TRunJob next(set, settings, nextLog, setFile);
        QCOMPARE(next.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(nextLog.Lines().filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(Temporaries(server.Home()), QStringList());
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString remote = Base() + QStringLiteral("/Docs/") + it.key() + ext;
            QCOMPARE(mode == Copy ? ReadFile(remote) : ReadZip(remote).value(0).Data, it.value());
        }
    }

    // Stop inside an upload: the run is stopped, not failed; the old file stays and no temporary
    // one is left.
    void stopInsideUpload()
    {
        const QString remote = Base() + QStringLiteral("/Docs/docs/big.bin");
        WriteFile(remote, "old");
        Source(QStringLiteral("docs/big.bin"), NoiseBytes(32 * 1024 * 1024, 4));
        MemoryLogPane log;
        TRunJob job(MakeSet(Copy, {QStringLiteral("docs")}), settings, log);
        BytesTrigger stopper;
        stopper.At = 2 * 1024 * 1024;
        stopper.Action = [&] { job.Stop(); };
        job.SetProgress(&stopper);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Stopped);
        QVERIFY2(log.Lines().contains(QStringLiteral(
                     "Docs: Aborted; the files done so far were backed up, the others keep their previous backup")),
                 qPrintable(log.Lines().join(u'\n')));
        QCOMPARE(log.Lines().filter(QStringLiteral("could not be backed up")), QStringList());
        QCOMPARE(log.Lines().filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(ReadFile(remote), QByteArray("old"));
        QCOMPARE(Temporaries(server.Home()), QStringList());
    }

    // Many small files go several at once: their lines, each failure right below its file, the
    // progress and the tally are exactly what one upload at a time gives. A folder that cannot
    // be made on the server (a file holds its name) fails its own files only.
    void inFlightKeepsWalkOrder_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("Copy") << Copy;
        QTest::newRow("Zip Multi") << ZipMulti;
    }
    void inFlightKeepsWalkOrder()
    {
        QFETCH(Mode, mode);
        for (int n = 0; n < 30; ++n) {
            Source(QStringLiteral("docs/a%1.txt").arg(n, 2, 10, QChar(u'0')), NoiseBytes(1000 + 997 * n, n));
            Source(QStringLiteral("docs/m/b%1.txt").arg(n, 2, 10, QChar(u'0')), NoiseBytes(50 + n, n));
            Source(QStringLiteral("docs/z/c%1.txt").arg(n, 2, 10, QChar(u'0')), NoiseBytes(3000 + n, n));
        }
        const SetData set = MakeSet(mode, {QStringLiteral("docs")});
        const auto runOnce = [&](FilesTold& told) {
            QDir(server.Home()).removeRecursively();
            WriteFile(Base() + QStringLiteral("/Docs/docs/m"), "a file where a folder should be");
            RunResult run = RunSet(set, JobModeBackup, settings, nullptr, &told);
            // Archives kept in the temp folder are named after the run.
            run.Texts.replaceInStrings(QRegularExpression(QStringLiteral("ferrilo-Docs-[0-9a-f-]+")), QStringLiteral("RUN"));
            return run;
        };
        FilesTold oneTold;
        RunResult one;
        {
            OneAtATime alone;
            one = runOnce(oneTold);
        }
        FilesTold manyTold;
        const RunResult many = runOnce(manyTold);
        QCOMPARE(many.Outcome, RunOutcome::CompletedWithFailures);
        QCOMPARE(many.Texts, one.Texts);
        QCOMPARE(manyTold.Done, oneTold.Done);
        QCOMPARE(manyTold.Bytes, oneTold.Bytes);
        QVERIFY(many.Texts.contains(QStringLiteral("!!!30 files could not be backed up")));
        QCOMPARE(Failures(many).size(), 31 + (mode == Copy ? 0 : 30));  // Zip Multi: "The archive stays at"
        const QString ext = mode == Copy ? QString() : QStringLiteral(".zip");
        for (const QString& name : {QStringLiteral("a00.txt"), QStringLiteral("a29.txt")})
            QVERIFY(QFileInfo::exists(Base() + QStringLiteral("/Docs/docs/") + name + ext));
        QVERIFY(QFileInfo::exists(Base() + QStringLiteral("/Docs/docs/z/c17.txt") + ext));
        QCOMPARE(Temporaries(server.Home()), QStringList());
    }

    // Stop while many small files are in flight: stopped, not failed; every file that has a line
    // came before every file that has none, nothing arrives without its line, no temporary stays.
    void stopWithUploadsInFlight()
    {
        for (int n = 0; n < 200; ++n)
            Source(QStringLiteral("docs/f%1.bin").arg(n, 3, 10, QChar(u'0')), NoiseBytes(64 * 1024, n));
        const SetData set = MakeSet(Copy, {QStringLiteral("docs")});
        // The walk's order, as Calculate Size names the files.
        const QStringList walked = PathLines(RunSet(set, JobModeCalcSize, settings).Texts);
        QCOMPARE(walked.size(), 200);
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        BytesTrigger stopper;
        stopper.At = 3 * 1024 * 1024;
        stopper.Action = [&] { job.Stop(); };
        job.SetProgress(&stopper);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Stopped);
        QCOMPARE(log.Lines().filter(QStringLiteral("!!!")), QStringList());
        QStringList lined;
        for (const QString& line : log.Lines())
            if (line.startsWith(QStringLiteral("Docs: ") + sources.path()))
                lined << line.mid(6);
        QVERIFY(lined.size() >= 40 && lined.size() < 200);
        QCOMPARE(lined, walked.mid(0, lined.size()));
        const QStringList arrived = QDir(Base() + QStringLiteral("/Docs/docs")).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(!arrived.isEmpty());
        for (const QString& name : arrived) {
            QVERIFY2(lined.contains(sources.filePath(QStringLiteral("docs/") + name)), qPrintable(name));
            QCOMPARE(ReadFile(Base() + QStringLiteral("/Docs/docs/") + name), ReadFile(sources.filePath(QStringLiteral("docs/") + name)));
        }
        QCOMPARE(Temporaries(server.Home()), QStringList());
    }

    // The server's disk fills up during an upload: the old backup stays whole, the file fails with
    // one line, and once there is room the next run puts it in place and leaves nothing behind.
    void serverDiskFull_data() { killedMidUpload_data(); }
    void serverDiskFull()
    {
        QFETCH(Mode, mode);
        if (geteuid() != 0)
            QSKIP("mounting a small file system for the server takes root");
        SmallDisk disk(server.Home() + QStringLiteral("/small"));
        if (!disk.Mounted)
            QSKIP("no tmpfs could be mounted here");
        const QByteArray old("the last good backup");
        const QString base = disk.Folder + QStringLiteral("/pc");
        const QString remote = base + (mode == Copy ? QStringLiteral("/Docs/docs/big.bin") : QStringLiteral("/Docs.zip"));
        WriteFile(remote, old);
        const QString big = Source(QStringLiteral("docs/big.bin"), NoiseBytes(2 * 1024 * 1024, 5));
        Source(QStringLiteral("docs/small.txt"), "small");
        SetData set = MakeSet(mode, {QStringLiteral("docs")});
        set.TargetPath = QStringLiteral("sftp://127.0.0.1:%1/small/pc").arg(server.Port());
        const QString setFile = sources.filePath(QStringLiteral("Docs.ini"));
        MemoryLogPane fullLog;
        {
            TRunJob job(set, settings, fullLog, setFile);
            QVERIFY(job.Run(JobModeBackup) != RunOutcome::Completed);
        }
        const QStringList failures = fullLog.Lines().filter(QStringLiteral("!!!"));
        QVERIFY(!failures.isEmpty());
        QVERIFY2(failures.first().contains(QStringLiteral("the server's disk is full")), qPrintable(failures.join(u'\n')));
        QCOMPARE(ReadFile(remote), old);
        QCOMPARE(Temporaries(disk.Folder), QStringList());

        WriteFile(big, "now it fits");
        MemoryLogPane nextLog;
        TRunJob next(set, settings, nextLog, setFile);
        QCOMPARE(next.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(nextLog.Lines().filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(Temporaries(disk.Folder), QStringList());
        if (mode == Copy)
            QCOMPARE(ReadFile(remote), QByteArray("now it fits"));
        else
            QVERIFY(ReadZip(remote).size() == 2);
    }

    // Newer on an SSH server: the second run leaves files whose time the server keeps alone (a
    // file changed on the server but given its old time stays as it is), and sends a file that
    // changed here.
    void newerSkipsUnchangedFiles()
    {
        const QString a = Source(QStringLiteral("docs/a.txt"), "first a");
        Source(QStringLiteral("docs/b.txt"), "first b");
        SetData set = MakeSet(Copy, {QStringLiteral("docs")});
        set.Newer = 1;
        QCOMPARE(RunSet(set, JobModeBackup, settings).Outcome, RunOutcome::Completed);
        const QString remoteA = Base() + QStringLiteral("/Docs/docs/a.txt");
        const QString remoteB = Base() + QStringLiteral("/Docs/docs/b.txt");
        QCOMPARE(ReadFile(remoteB), QByteArray("first b"));
        // Marks on the server that only a second upload would remove.
        for (const QString& remote : {remoteA, remoteB}) {
            const QDateTime time = FileTime(remote);
            WriteFile(remote, "marked on the server");
            SetFileTime(remote, time);
        }
        WriteFile(a, "second a");
        SetFileTime(a, QDateTime::currentDateTimeUtc().addSecs(5));
        const RunResult second = RunSet(set, JobModeBackup, settings);
        QCOMPARE(Failures(second), QStringList());
        QCOMPARE(second.Outcome, RunOutcome::Completed);
        QCOMPARE(ReadFile(remoteA), QByteArray("second a"));
        QCOMPARE(ReadFile(remoteB), QByteArray("marked on the server"));
    }
};

QTEST_GUILESS_MAIN(SftpRunsTest)
#include "test_sftpruns.moc"
