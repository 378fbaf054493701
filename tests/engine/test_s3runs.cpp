// Whole runs of a set into an S3 bucket of a real Ceph gateway: every mode byte for byte, Newer
// on the second run, Stop inside a multipart upload, the store's refusals as "!!!" lines, and
// many small uploads in flight with their lines in walk order.
#include "engine/support_run.h"
#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "restore/RestoreJob.h"
#include "restore/VerifyJob.h"
#include "s3/support_s3.h"

#include "sets/FRSetFileUnit.h"

#include <QDir>
#include <QRegularExpression>
#include <cstdio>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <thread>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// Runs whole backups into one bucket of a live gateway and checks what the store then holds,
// through a client of its own as well as through the listing, restore and verify code. The bucket,
// the keys in the environment and the small source tree are made once, before the first test, and
// shared by the tests that follow. Each test, and each data row that runs a backup which should
// succeed, writes below a prefix of its own, so objects left by one do not count in another. A
// test that changes the shared tree or the environment has to put it back.
class TestS3Runs : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot by its name before all others and skips the rest when it fails, so
    // the tests can rely on the bucket and the keys.
    void initTestCase();
    void RoundTripsByteForByte_data();
    void RoundTripsByteForByte();
    void NewerSendsOnlyChangedFiles();
    void StopInsideAMultipartUpload();
    void RefusalsAreLinesInWords_data();
    void RefusalsAreLinesInWords();
    void VerifyAndRestoreFromTheStore_data();
    void VerifyAndRestoreFromTheStore();
    void RestoreListsPastOneThousandObjects();
    void KilledRunsUploadAbortedByTheNextRun();
    void GatewayKilledMidUpload();
    void InFlightKeepsWalkOrder_data();
    void InFlightKeepsWalkOrder();

private:
    // An empty bucketName means the bucket made in initTestCase.
    QString Target(const QString& prefix, const QString& bucketName = QString()) const;
    // The objects below prefix/ as paths relative to it, with their bytes.
    QMap<QString, QByteArray> Objects(const QString& prefix);
    SetData Set(const QString& prefix) const;
    TestGateway gateway;
    QString bucket;
    QTemporaryDir dir;
    // Passed to each run started in this process; the one test that starts the real program writes
    // the same temp folder into its ini file instead.
    AppData settings;
    QString source;                       // the set's one item: a folder "docs"
    // Path relative to source, mapped to the bytes. It is the expected result of several tests, so
    // the tree on disk has to match it again when a test ends.
    QMap<QString, QByteArray> files;      // below it
};

void TestS3Runs::initTestCase()
{
    gateway = RunningGateway();
    bucket = FreshBucket(QStringLiteral("runs"));
    S3Client client;
    SetUpClient(client, gateway, bucket);
    // The runs below write into this bucket and are not asked to make it, so it has to exist
    // before the first of them.
    client.CreateBucket();
    // The run takes its keys where users keep them: never from the set.
    qputenv("AWS_ACCESS_KEY_ID", gateway.AccessKey);
    qputenv("AWS_SECRET_ACCESS_KEY", gateway.Secret);
    settings.TempPath = dir.filePath(QStringLiteral("temp"));
    QDir().mkpath(settings.TempPath);
    source = dir.filePath(QStringLiteral("docs"));
    files.insert(QStringLiteral("a.txt"), QByteArray("alpha\n"));
    // An empty file has to arrive as an object or entry of no bytes, not be left out.
    files.insert(QStringLiteral("empty.txt"), QByteArray());
    // The name mixes a non-ASCII letter, spaces, a plus sign and brackets, which a request's path
    // has to carry encoded and a listing has to give back unchanged.
    files.insert(QStringLiteral("sub/ä b+c (1).txt"), QByteArray(70001, 'x'));
    // The size is 20971527 bytes, 7 more than a whole number of MiB, so a loss or a rounding at
    // the end of the file shows up in the byte comparison.
    files.insert(QStringLiteral("sub/deeper/big.bin"), FileBytes(RandomFile(dir, QStringLiteral("big"), 20 * 1024 * 1024 + 7)));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        WriteFile(source + u'/' + file.key(), file.value());
}

QString TestS3Runs::Target(const QString& prefix, const QString& bucketName) const
{
    return QStringLiteral("s3://%1:%2/%3/%4").arg(gateway.Host).arg(gateway.Port)
        .arg(bucketName.isEmpty() ? bucket : bucketName, prefix);
}

SetData TestS3Runs::Set(const QString& prefix) const
{
    SetData set = CopySet(QStringLiteral("Docs"), Target(prefix), {source});
    // Tests that call CopySet themselves, to back up another item, have to set this too.
    set.S3Http = 1;
    return set;
}

// Lists the keys first and fetches them after the listing has ended, each through the same local
// file. The slash added to the prefix keeps out a neighbour such as stopped/ when stop is asked
// for.
QMap<QString, QByteArray> TestS3Runs::Objects(const QString& prefix)
{
    S3Client client;
    SetUpClient(client, gateway, bucket);
    QStringList keys;
    client.List(prefix + u'/', [&keys](const S3Object& object) { keys << object.Key; });
    QMap<QString, QByteArray> objects;
    for (const QString& key : keys) {
        const QString local = dir.filePath(QStringLiteral("object"));
        {
            // The block ends the OpenFile's life before the bytes are read back below and before
            // the next key reuses the same path.
            OpenFile file(local, true);
            client.Get(key, file.Fd);
        }
        // The 1 skips the slash: with prefix newer, the key newer/Docs/docs/a.txt is cut at 6 and
        // becomes Docs/docs/a.txt.
        objects.insert(key.mid(prefix.size() + 1), FileBytes(local));
    }
    return objects;
}

void TestS3Runs::RoundTripsByteForByte_data()
{
    // VerifyAndRestoreFromTheStore uses the same rows, so a column renamed here has to be renamed
    // in both tests' QFETCH lines.
    QTest::addColumn<int>("compress");
    QTest::addColumn<int>("multi");
    QTest::newRow("copy") << 0 << 1;
    QTest::newRow("zip single") << 1 << 0;
    QTest::newRow("zip multi") << 1 << 1;
}

// Brings the three layouts to one form, a map from path to bytes, so that a single comparison with
// the source tree serves them all.
void TestS3Runs::RoundTripsByteForByte()
{
    QFETCH(int, compress);
    QFETCH(int, multi);
    // The row's name becomes part of the prefix, zip single giving roundtrip/zip-single, so a row
    // never sees another row's objects.
    const QString prefix = QStringLiteral("roundtrip/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    SetData set = Set(prefix);
    set.Compress = compress;
    set.TargetType = multi;
    const RunResult run = RunSet(set, JobModeBackup, settings);
    QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Texts.join(u'\n')));
    QVERIFY2(run.Texts.filter(QStringLiteral("!!!")).isEmpty(), qPrintable(run.Texts.join(u'\n')));
    // The log is what users read and pass on, so the secret must not turn up in any of its lines.
    QVERIFY(!run.Texts.join(u'\n').contains(QString::fromUtf8(gateway.Secret)));

    // Laid out as a local target's files are below its folder.
    const QMap<QString, QByteArray> objects = Objects(prefix);
    QMap<QString, QByteArray> found;
    if (compress == 0) {
        for (auto object = objects.cbegin(); object != objects.cend(); ++object)
            found.insert(object.key(), object.value());
    } else {
        for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
            QVERIFY2(object.key().endsWith(QStringLiteral(".zip")), qPrintable(object.key()));
            const QString archive = dir.filePath(QStringLiteral("archive.zip"));
            WriteFile(archive, object.value());
            const QList<ZipEntry> entries = ReadZip(archive);
            // A Multi archive holds its one file; a Single one the whole tree.
            if (multi)
                QCOMPARE(entries.size(), 1);
            // Entries of all archives land in one map, so one archive with the whole tree and many
            // with one file each look the same from here on.
            for (const ZipEntry& entry : entries)
                found.insert(entry.Name, entry.Data);
        }
    }
    QMap<QString, QByteArray> expected;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        expected.insert(file.key(), file.value());
    // Paths below the set's name and the item's folder, whatever the mode puts in front.
    QMap<QString, QByteArray> relative;
    for (auto entry = found.cbegin(); entry != found.cend(); ++entry) {
        // The search minds case, so it passes over the set's Docs/ and finds the item's docs/. In
        // Docs/docs/a.txt it is found at 5, and cutting at 5 + 5 leaves a.txt.
        const qsizetype at = entry.key().indexOf(QStringLiteral("docs/"));
        QVERIFY2(at >= 0, qPrintable(entry.key()));
        relative.insert(entry.key().mid(at + 5), entry.value());
    }
    // The names have to be compared before the bytes: value() gives an empty array for a missing
    // path, which would pass as the content of empty.txt. Both maps are sorted by key, so the
    // lists line up.
    QCOMPARE(relative.keys(), expected.keys());
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        QVERIFY2(relative.value(entry.key()) == entry.value(), qPrintable(entry.key()));
    if (compress == 0)
        QVERIFY(objects.contains(QStringLiteral("Docs/docs/sub/deeper/big.bin")));
    // A single archive stands directly below the prefix under the set's name, with no folder and
    // no second object.
    if (compress == 1 && multi == 0)
        QCOMPARE(objects.keys(), QStringList{QStringLiteral("Docs.zip")});
}

// The second run reads each object's time (x-amz-meta-mtime) and sends only what changed since.
void TestS3Runs::NewerSendsOnlyChangedFiles()
{
    SetData set = Set(QStringLiteral("newer"));
    set.Newer = 1;
    const RunResult first = RunSet(set, JobModeBackup, settings);
    QVERIFY2(first.Outcome == RunOutcome::Completed, qPrintable(first.Texts.join(u'\n')));
    // The first run finds nothing at the store, so each file has its line; without this the single
    // line of the second run would prove little.
    QCOMPARE(PathLines(first.Texts).size(), files.size());

    const QString changed = source + QStringLiteral("/sub/ä b+c (1).txt");
    WriteFile(changed, "changed");
    // Both runs may fall within the same second. A time one minute ahead makes the file newer than
    // its object however coarse the stored time is.
    SetFileTime(changed, QDateTime::currentDateTimeUtc().addSecs(60));
    RunResult second = RunSet(set, JobModeBackup, settings);
    QVERIFY2(second.Outcome == RunOutcome::Completed, qPrintable(second.Texts.join(u'\n')));
    QCOMPARE(PathLines(second.Texts), QStringList{changed});
    QCOMPARE(Objects(QStringLiteral("newer")).value(QStringLiteral("Docs/docs/sub/ä b+c (1).txt")), QByteArray("changed"));
    // Later tests compare against files, so the old content has to be back on disk.
    WriteFile(changed, files.value(QStringLiteral("sub/ä b+c (1).txt")));
}

// Stop inside a multipart upload: the run says Aborted and nothing else, no object stands under
// the final name, and no part is left at the store.
void TestS3Runs::StopInsideAMultipartUpload()
{
    const QString item = dir.filePath(QStringLiteral("stopped"));
    WriteFile(item + QStringLiteral("/huge.bin"), FileBytes(RandomFile(dir, QStringLiteral("huge"), 64 * 1024 * 1024)));
    SetData set = CopySet(QStringLiteral("Docs"), Target(QStringLiteral("stop")), {item});
    set.S3Http = 1;
    S3Client client;
    SetUpClient(client, gateway, bucket);
    int uploadsSeen = 0;
    const RunResult run = RunSet(set, JobModeBackup, settings, [&](TRunJob& job, const QString& text) {
        if (!text.endsWith(QStringLiteral("huge.bin")))
            return;
        // The line comes before the upload; stop once the store holds parts of it.
        for (int i = 0; i < 200 && uploadsSeen == 0; ++i) {
            // With nothing to see, 200 rounds of 50 ms make at least 10 seconds, after which the
            // run is stopped all the same.
            QThread::msleep(50);
            client.ListUnfinished(QStringLiteral("stop/"), [&](const S3Upload&) { ++uploadsSeen; });
        }
        job.Stop();
    });
    Q_UNUSED(uploadsSeen);
    QVERIFY2(run.Outcome == RunOutcome::Stopped, qPrintable(run.Texts.join(u'\n')));
    QVERIFY2(run.Texts.filter(QStringLiteral("Aborted")).size() == 1, qPrintable(run.Texts.join(u'\n')));
    // A file cut short by Stop is not a failed file, so it must not be counted in the closing
    // tally.
    QVERIFY2(run.Texts.filter(QStringLiteral("could not be backed up")).isEmpty(), qPrintable(run.Texts.join(u'\n')));
    QVERIFY(Objects(QStringLiteral("stop")).isEmpty());
    int left = 0;
    // Parts of an open upload do not show in an ordinary listing, so the empty result above says
    // nothing about them and they are asked for separately.
    client.ListUnfinished(QStringLiteral("stop/"), [&left](const S3Upload&) { ++left; });
    QCOMPARE(left, 0);
}

void TestS3Runs::RefusalsAreLinesInWords_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("words");
    QTest::newRow("wrong secret") << "secret"
                                  << "the secret access key is wrong: the store could not verify the request's signature";
    QTest::newRow("missing bucket") << "bucket" << "bucket 'no-such-bucket-here' does not exist (NoSuchBucket)";
    // Only the start of the line is given, as the rest depends on what is wrong with the text.
    QTest::newRow("bad target text") << "text" << "The S3 target is not valid: ";
}

// Each row spoils one thing only, the secret, the bucket or the target's text, so the first
// failure line can be tied to that cause.
void TestS3Runs::RefusalsAreLinesInWords()
{
    QFETCH(QString, fault);
    QFETCH(QString, words);
    SetData set = Set(QStringLiteral("refused"));
    if (fault == u"bucket")
        set.TargetPath = Target(QStringLiteral("refused"), QStringLiteral("no-such-bucket-here"));
    // This target ends right after the host and port, with neither bucket nor prefix.
    if (fault == u"text")
        set.TargetPath = QStringLiteral("s3://%1:%2/").arg(gateway.Host).arg(gateway.Port);
    const QByteArray wrong = "not-" + gateway.Secret;
    if (fault == u"secret")
        qputenv("AWS_SECRET_ACCESS_KEY", wrong);
    const RunResult run = RunSet(set, JobModeBackup, settings);
    // Put back before the first check, because a failed check leaves the function at once and
    // would hand the wrong secret to the tests after it.
    qputenv("AWS_SECRET_ACCESS_KEY", gateway.Secret);
    QVERIFY(run.Outcome == RunOutcome::Failed);
    const QStringList failures = run.Texts.filter(QStringLiteral("!!!"));
    QVERIFY2(!failures.isEmpty() && failures.first().contains(words), qPrintable(run.Texts.join(u'\n')));
    const QString all = run.Texts.join(u'\n');
    QVERIFY(!all.contains(QString::fromUtf8(gateway.Secret)));
    QVERIFY(!all.contains(QString::fromUtf8(wrong)));
    // S3 stores answer errors in XML, so an angle bracket in the log would mean that the raw reply
    // had got through to the user.
    QVERIFY(!all.contains(u'<'));
}

void TestS3Runs::VerifyAndRestoreFromTheStore_data()
{
    RoundTripsByteForByte_data();
}

// The backup is found in the bucket, restored byte for byte into a new folder, verified whole; an
// object replaced on the store by one of the same size is then caught.
void TestS3Runs::VerifyAndRestoreFromTheStore()
{
    QFETCH(int, compress);
    QFETCH(int, multi);
    const QString prefix = QStringLiteral("restore/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    SetData set = Set(prefix);
    set.Compress = compress;
    set.TargetType = multi;
    const RunResult run = RunSet(set, JobModeBackup, settings);
    QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Texts.join(u'\n')));
    // From here on the set as the run returned it is used, not the one handed in.
    set = run.Set;

    QString problem;
    const std::vector<BackupInfo> backups = ListBackups(set, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(backups.size(), std::size_t(1));
    const BackupContents contents = ReadBackup(backups[0], set);
    QVERIFY(contents.Problems.empty());
    QCOMPARE(contents.Files.size(), std::size_t(files.size()));
    RestoreRequest request;
    request.Files = contents.Files;
    // The part after the first slash names the folder: restore/zip-single gives
    // restored-zip-single, so each row restores into an empty place.
    request.Folder = dir.filePath(QStringLiteral("restored-") + prefix.section(u'/', 1));
    request.From = set;
    MemoryLogPane log;
    const RestoreSummary summary = RestoreJob(QStringLiteral("Docs"), request, log).Run();
    QVERIFY2(summary.Restored == int(files.size()) && summary.Failed == 0, qPrintable(log.Lines().join(u'\n')));
    QStringList restored = FilesBelow(request.Folder);
    // The count catches a file restored twice or under a second path, which the comparison of each
    // path by itself would let pass.
    QCOMPARE(restored.size(), files.size());
    for (const QString& path : restored) {
        const QString relative = path.mid(path.indexOf(QStringLiteral("docs/")) + 5);
        QVERIFY2(ReadFile(request.Folder + u'/' + path) == files.value(relative), qPrintable(path));
    }
    // Never over a file that is there: a second restore into the same folder leaves every file alone.
    MemoryLogPane again;
    QCOMPARE(RestoreJob(QStringLiteral("Docs"), request, again).Run().Restored, 0);

    MemoryLogPane verifyLog;
    VerifySummary verified = VerifyJob(set, verifyLog).Run();
    QVERIFY2(verified.Ok(), qPrintable(verifyLog.Lines().join(u'\n')));
    // Files are counted, not objects: the single archive also has to give the full number.
    QCOMPARE(verified.Verified, int(files.size()));

    // An object replaced by other bytes of the same size: a.txt's copy, or the largest archive,
    // whose middle byte is compressed data (a byte of a small archive's header may go unseen).
    const QMap<QString, QByteArray> objects = Objects(prefix);
    QString victim;
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        // For copies the key ending in /a.txt is taken. For archives the first key starts as the
        // largest and gives way only to a strictly larger one.
        if (compress == 0 ? object.key().endsWith(QStringLiteral("/a.txt"))
                          : victim.isEmpty() || object.value().size() > objects.value(victim).size())
            victim = object.key();
    }
    QVERIFY(!victim.isEmpty());
    QByteArray changed = objects.value(victim);
    // XOR with a value other than zero always changes the byte and keeps the length. In a.txt, 6
    // bytes long, index 3 is hit: h (0x68) becomes = (0x3D), so alpha turns into alp=a.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
    const QString local = dir.filePath(QStringLiteral("changed"));
    WriteFile(local, changed);
    S3Client client;
    SetUpClient(client, gateway, bucket);
    {
        OpenFile file(local);
        // Objects cut the prefix off, so it has to go back in front for the upload to replace the
        // object and not add another.
        client.Put(file.Fd, prefix + u'/' + victim, 0);
    }
    MemoryLogPane faultLog;
    verified = VerifyJob(set, faultLog).Run();
    QVERIFY2(verified.Failed >= 1, qPrintable(faultLog.Lines().join(u'\n')));
    QVERIFY(faultLog.Lines().filter(QStringLiteral("!!!Verify failed: ")).size() >= 1);
}

// A backup of more objects than one listing page holds is found and restored whole.
void TestS3Runs::RestoreListsPastOneThousandObjects()
{
    const QString item = dir.filePath(QStringLiteral("many"));
    // S3 returns at most 1000 keys in one listing reply, so the last three files are reached only
    // by asking for the next page.
    constexpr int Count = 1003;
    for (int i = 0; i < Count; ++i)
        WriteFile(item + QStringLiteral("/f%1.txt").arg(i, 4, 10, QChar(u'0')), QByteArray::number(i));
    SetData set = CopySet(QStringLiteral("Docs"), Target(QStringLiteral("many")), {item});
    set.S3Http = 1;
    const RunResult run = RunSet(set, JobModeBackup, settings);
    QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Texts.join(u'\n')));
    const std::vector<BackupInfo> backups = ListBackups(run.Set);
    QCOMPARE(backups.size(), std::size_t(1));
    RestoreRequest request;
    request.Files = ReadBackup(backups[0], run.Set).Files;
    QCOMPARE(request.Files.size(), std::size_t(Count));
    request.Folder = dir.filePath(QStringLiteral("many-restored"));
    request.From = run.Set;
    MemoryLogPane log;
    QCOMPARE(RestoreJob(QStringLiteral("Docs"), request, log).Run().Restored, Count);
    const QStringList restored = FilesBelow(request.Folder);
    QCOMPARE(restored.size(), Count);
    // Numbers are padded to four digits so that order by name is order by number: the last file is
    // f1002.txt and holds 1002.
    QCOMPARE(ReadFile(request.Folder + u'/' + restored.last()), QByteArray::number(Count - 1));
}

// The real program killed inside a multipart upload: its parts stay at the store, invisible and
// billed, until the set's next run aborts them and says so. The keys reach the program through its
// environment only, never its arguments.
void TestS3Runs::KilledRunsUploadAbortedByTheNextRun()
{
    // The program gets a folder of its own, with its options and the set's file beside it.
    const QString program = dir.filePath(QStringLiteral("program/ferrilo"));
    QDir().mkpath(dir.filePath(QStringLiteral("program")));
    QVERIFY(QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program));
    WriteFile(dir.filePath(QStringLiteral("program/ferrilo.ini")), "[options]\ntemppath=" + settings.TempPath.toUtf8() + "\n");
    const QString item = dir.filePath(QStringLiteral("killed"));
    const QByteArray big = FileBytes(RandomFile(dir, QStringLiteral("killed-big"), 200 * 1024 * 1024));
    WriteFile(item + QStringLiteral("/big.bin"), big);
    SetData set = CopySet(QStringLiteral("Docs"), Target(QStringLiteral("killed")), {item});
    set.S3Http = 1;
    WriteSetFile(dir.filePath(QStringLiteral("program/Docs.ini")), set);

    // Taken from this process, so it carries the keys that initTestCase put there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    const auto start = [&](QProcess& process) {
        process.setProcessEnvironment(environment);
        // With no input to wait for, a read by the program ends at once instead of hanging the
        // test.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("-set=Docs")});
        QVERIFY(process.waitForStarted());
    };
    S3Client client;
    SetUpClient(client, gateway, bucket);
    const auto unfinished = [&client] {
        int count = 0;
        client.ListUnfinished(QStringLiteral("killed/"), [&count](const S3Upload&) { ++count; });
        return count;
    };
    QProcess first;
    start(first);
    while (first.state() != QProcess::NotRunning && unfinished() == 0)
        QThread::msleep(100);
    // Read while the program still runs, since /proc drops the entry with the process; it is
    // judged further down, once the kill is done.
    const QByteArray arguments = [&] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(first.processId()));
        return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    }();
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished();
    // The upload may have completed between the last look and the kill. Then no parts are left for
    // the second run to abort, and the test has nothing to show.
    if (unfinished() == 0)
        QSKIP("the upload was complete before the run was killed");
    QVERIFY(!arguments.contains(gateway.Secret) && !arguments.contains(gateway.AccessKey));

    QProcess second;
    start(second);
    // The limit is five minutes, as this run sends the 200 MiB again from the start.
    QVERIFY(second.waitForFinished(300000));
    const QString output = QString::fromUtf8(second.readAllStandardOutput());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(output.contains(QStringLiteral("Docs: Aborted 1 unfinished upload that an earlier run left on %1")
                                 .arg(Target(QStringLiteral("killed")))),
             qPrintable(output));
    QCOMPARE(unfinished(), 0);
    QVERIFY(Objects(QStringLiteral("killed")).value(QStringLiteral("Docs/killed/big.bin")) == big);
    // Checked after both runs, so it also covers anything the program wrote back into the set's
    // file.
    QVERIFY(!QString::fromUtf8(FileBytes(dir.filePath(QStringLiteral("program/Docs.ini")))).contains(QString::fromUtf8(gateway.Secret)));
}

// The gateway dies inside a multipart upload: the file fails with a line in words, no object takes
// its name, and the parts the store could not be told to drop are aborted by the next run, which
// reaches the store through another gateway of the same cluster.
void TestS3Runs::GatewayKilledMidUpload()
{
    const quint16 port = quint16(GatewayScript(QStringLiteral("gateway-start"), {QStringLiteral("c")}).trimmed().toUInt());
    // toUInt gives 0 for text that is not a number, so a script that failed to start the gateway
    // is caught here.
    QVERIFY(port != 0);
    const QString item = dir.filePath(QStringLiteral("gone"));
    WriteFile(item + QStringLiteral("/huge.bin"), FileBytes(RandomFile(dir, QStringLiteral("gone-big"), 64 * 1024 * 1024)));
    // Only the port differs from the usual target. The colon and slash around it keep the same
    // digits elsewhere in the text from being replaced.
    SetData set = CopySet(QStringLiteral("Docs"), Target(QStringLiteral("gone")).replace(
        QStringLiteral(":%1/").arg(gateway.Port), QStringLiteral(":%1/").arg(port)), {item});
    set.S3Http = 1;
    S3Client client;
    // This client talks to the shared gateway, not to the one about to be killed, so it can still
    // count the uploads afterwards.
    SetUpClient(client, gateway, bucket);
    const auto unfinished = [&client] {
        int count = 0;
        client.ListUnfinished(QStringLiteral("gone/"), [&count](const S3Upload&) { ++count; });
        return count;
    };
    std::thread killer;
    const RunResult run = RunSet(set, JobModeBackup, settings, [&](TRunJob&, const QString& text) {
        // The thread stays joinable until it is joined below, so a second line with this ending
        // starts no other one; assigning to a running std::thread would end the program.
        if (text.endsWith(QStringLiteral("huge.bin")) && !killer.joinable()) {
            killer = std::thread([&] {
                // Waits until the store knows of the upload, for 300 rounds of 50 ms, at least 15
                // seconds, before the gateway goes.
                for (int i = 0; i < 300 && unfinished() == 0; ++i)
                    QThread::msleep(50);
                GatewayScript(QStringLiteral("gateway-kill"), {QStringLiteral("c")});
            });
        }
    });
    // The thread uses client and other locals by reference, so it has to end before they are used
    // again here or destroyed. If it was never started, join would throw.
    if (killer.joinable())
        killer.join();
    const QString all = run.Texts.join(u'\n');
    QVERIFY2(run.Outcome != RunOutcome::Completed, qPrintable(all));
    const QStringList failures = run.Texts.filter(QStringLiteral("!!!Couldn't upload"));
    QVERIFY2(!failures.isEmpty(), qPrintable(all));
    QVERIFY2(failures.first().contains(QStringLiteral("its unfinished parts stay at the store until the next run removes "
                                                      "them")), qPrintable(all));
    QVERIFY(!all.contains(u'<'));
    QVERIFY(Objects(QStringLiteral("gone")).isEmpty());
    // The upload has to be still open here, or the next run's line about aborting it would have no
    // cause.
    QCOMPARE(unfinished(), 1);

    // Same bucket and prefix through the shared gateway: the unfinished upload belongs to the
    // bucket, not to the gateway that took it.
    set.TargetPath = Target(QStringLiteral("gone"));
    const RunResult next = RunSet(set, JobModeBackup, settings);
    QVERIFY2(next.Outcome == RunOutcome::Completed, qPrintable(next.Texts.join(u'\n')));
    QVERIFY2(next.Texts.contains(QStringLiteral("Aborted 1 unfinished upload that an earlier run left on %1")
                                     .arg(set.TargetPath)),
             qPrintable(next.Texts.join(u'\n')));
    QCOMPARE(unfinished(), 0);
    QCOMPARE(Objects(QStringLiteral("gone")).size(), 1);
}


// Many small files go several at once: the lines, each failure right below its file, the progress
// and the tally are exactly what one upload at a time gives. Names that are not UTF-8 (Linux names
// are bytes; keys are UTF-8) fail each with its line instead of sharing one mangled key.
void TestS3Runs::InFlightKeepsWalkOrder_data()
{
    QTest::addColumn<int>("compress");
    QTest::newRow("copy") << 0;
    QTest::newRow("zip multi") << 1;
}

// Runs the same set twice, first with one upload at a time and then with the default number, and
// takes the first run's lines and progress as the expected result of the second.
void TestS3Runs::InFlightKeepsWalkOrder()
{
    QFETCH(int, compress);
    const QString many = dir.filePath(QStringLiteral("many"));
    // RestoreListsPastOneThousandObjects fills the same folder, and so does the row before; files
    // left from them would upset the count of 60 below.
    QDir(many).removeRecursively();
    for (int n = 0; n < 20; ++n) {
        // Sizes run from 100 to 803 bytes here, near 4000 in b and from 0 to 19 in c, so
        // neighbours take different times to send and h0.txt is empty.
        WriteFile(many + QStringLiteral("/a/f%1.txt").arg(n), QByteArray(100 + 37 * n, char('a' + n)));
        WriteFile(many + QStringLiteral("/b/g%1.txt").arg(n), QByteArray(4000 + n, char('b' + n)));
        WriteFile(many + QStringLiteral("/c/h%1.txt").arg(n), QByteArray(n, char('c' + n)));
    }
    // The bytes 0xff and 0xfe never occur in UTF-8. The names go to fopen as raw bytes, so they
    // reach the disk as written here.
    for (const char* name : {"/b/bad\xff.txt", "/b/bad\xfe.txt"}) {
        const QByteArray path = QFile::encodeName(many) + name;
        std::FILE* file = std::fopen(path.constData(), "wb");
        QVERIFY(file);
        std::fputs("bytes", file);
        std::fclose(file);
    }
    const QString prefix = QStringLiteral("inflight/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    SetData set = CopySet(QStringLiteral("Docs"), Target(prefix), {many});
    set.S3Http = 1;
    set.Compress = compress;
    set.TargetType = 1;
    struct Told : ProgressReporter {
        QStringList Done;
        qint64 Bytes = 0;
        void BytesDone(qint64 bytes) override { Bytes += bytes; }
        // The outcome is kept in front of the path, so comparing the two lists checks order and
        // success together.
        void FileDone(const QString& path, bool ok) override { Done << (ok ? QStringLiteral("ok ") : QStringLiteral("failed ")) + path; }
    };
    const auto runOnce = [&](Told& told) {
        RunResult run = RunSet(set, JobModeBackup, settings, nullptr, &told);
        // The part after the set's name differs from run to run, so it is replaced by a fixed
        // word; otherwise no two runs could have equal lines.
        run.Texts.replaceInStrings(QRegularExpression(QStringLiteral("ferrilo-Docs-[0-9a-f-]+")), QStringLiteral("RUN"));
        return run;
    };
    Told oneTold;
    qputenv("FERRILO_UPLOADS", "1");
    const RunResult one = runOnce(oneTold);
    // Cleared before the second run, which would otherwise also send one file at a time and
    // compare like with like.
    qunsetenv("FERRILO_UPLOADS");
    Told manyTold;
    const RunResult run = runOnce(manyTold);
    QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
    QCOMPARE(run.Texts, one.Texts);
    QCOMPARE(manyTold.Done, oneTold.Done);
    QCOMPARE(manyTold.Bytes, oneTold.Bytes);
    const QStringList failures = run.Texts.filter(QRegularExpression(QStringLiteral("^!!!")));
    QCOMPARE(failures.filter(QStringLiteral("its name is not valid UTF-8")).size(), 2);
    // The bad byte is shown as a backslash, an x and what follows, so the user can tell which file
    // is meant.
    QVERIFY(failures.filter(QStringLiteral("its name is not valid UTF-8")).first().contains(QStringLiteral("bad\\x")));
    QCOMPARE(failures.last(), QStringLiteral("!!!2 files could not be backed up"));
    const QMap<QString, QByteArray> objects = Objects(prefix);
    // Three folders of 20 files each; the two with bad names are not among them.
    QCOMPARE(objects.size(), 60);
    // U+FFFD is the character Qt puts in place of bytes it cannot decode, so a key holding it
    // would be a mangled name that slipped through.
    for (auto object = objects.cbegin(); object != objects.cend(); ++object)
        QVERIFY2(!object.key().contains(QChar(0xFFFD)) && !object.key().contains(QStringLiteral("bad")), qPrintable(object.key()));
    // For n = 7 the loop above wrote 4000 + 7 bytes of the letter i, seven after b.
    if (compress == 0)
        QCOMPARE(objects.value(QStringLiteral("Docs/many/b/g7.txt")), QByteArray(4007, char('b' + 7)));
}

// Starts without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestS3Runs)
#include "test_s3runs.moc"
