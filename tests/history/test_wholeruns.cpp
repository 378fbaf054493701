// Whole runs of the built program over simulated months, on every kind of target: the test sets the
// source files' times, the time each run's name carries (the set's last run) and, where the store
// keeps its files on this machine's disk, the written time of each backup. A set switches between
// full and incremental runs, so the target holds several chains. After every run, -prune=NAME
// -dry-run names exactly what -prune=NAME then removes, and -restore=NAME -at=WHEN gives a point's
// files byte for byte (the new point, and every point left once a backup was removed); at the end
// the backups left are what the rules keep, and a failed run removes nothing.
#include "platform/DateTimeText.h"
#include "s3/support_s3.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Files = QMap<QString, QByteArray>;  // path below the source folder -> content

const QString SetName = QStringLiteral("Months");
const QString Marker = QStringLiteral("/monthsource/");

// The simulated runs: when each was written (local time) and whether it was a full run.
struct SimulatedRun {
    const char* Written;
    bool Full;
};
const SimulatedRun Timeline[] = {
    {"2026-01-05T10:00:00", true},  {"2026-01-12T10:00:00", false}, {"2026-01-13T10:00:00", false},
    {"2026-02-02T10:00:00", true},  {"2026-02-09T10:00:00", false}, {"2026-02-10T10:00:00", false},
    {"2026-03-02T10:00:00", true},  {"2026-03-16T10:00:00", false}, {"2026-04-06T10:00:00", true},
    {"2026-04-07T10:00:00", false},
};
constexpr int Runs = int(sizeof Timeline / sizeof Timeline[0]);

QDateTime Simulated(int run)
{
    return QDateTime::fromString(QString::fromLatin1(Timeline[run].Written), Qt::ISODate);
}

void SetTimes(const QString& path, const QDateTime& time)
{
    const timespec when{time.toSecsSinceEpoch(), 0};
    const timespec times[2] = {when, when};
    QVERIFY2(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0, qPrintable(path));
}

void Write(const QString& path, const QByteArray& data, const QDateTime& time)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    SetTimes(path, time);
}

// The files below root, keyed by their path below the source folder (what a restore of either path
// mode holds).
Files FilesBelow(const QString& root)
{
    Files files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qsizetype at = path.indexOf(Marker);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(at < 0 ? path : path.mid(at + Marker.size()), file.readAll());
    }
    return files;
}

// What changes in the source before run k (its files get the time an hour before the run): one
// file changes every run, one is added every third run, and files go before runs 2, 3 and 7.
void ChangeSource(const QString& source, int k)
{
    const QDateTime time = Simulated(k).addSecs(-3600);
    if (k == 0) {
        Write(source + "/a.txt", "alpha", time);
        Write(source + "/sub/c.txt", "charlie", time);
        Write(source + "/sub/deep/d.bin", NoiseBytes(20000, 7), time);
    }
    Write(source + "/b.txt", QByteArray("bravo ") + QByteArray::number(k) + QByteArray(k * 10, '.'), time);
    if (k % 3 == 1)
        Write(source + QStringLiteral("/new-%1.txt").arg(k), QByteArray::number(k * 1000), time);
    if (k == 2)
        QFile::remove(source + "/a.txt");
    if (k == 3)
        QFile::remove(source + "/new-1.txt");
    if (k == 7)
        QFile::remove(source + "/new-4.txt");
    if (k == 5)
        Write(source + "/sub/deep/d.bin", NoiseBytes(30000, 5), time);
}

struct ProgramRun {
    int ExitCode = -1;
    QStringList Lines;
};

}  // namespace

class TestWholeRuns : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString program;
    FtpTestServer ftp;
    SshTestServer ssh;
    TestGateway gateway;
    QString bucket;
    bool haveGateway = false;

    ProgramRun Run(const QStringList& arguments)
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QString::fromUtf8(gateway.AccessKey));
        environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QString::fromUtf8(gateway.Secret));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        ProgramRun run;
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            run.Lines << QStringLiteral("(the program did not finish)");
            return run;
        }
        run.ExitCode = process.exitCode();
        run.Lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return run;
    }

    // The target text of a row, and the folder on this machine's disk that holds what the store
    // holds (empty for S3, whose store keeps its own times).
    std::pair<QString, QString> TargetOf(const QString& kind, const QString& name)
    {
        if (kind == QStringLiteral("ftp"))
            return {QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4").arg(FtpTestServer::User, FtpTestServer::Password).arg(ftp.Port()).arg(name),
                    ftp.Home() + u'/' + name};
        if (kind == QStringLiteral("sftp"))
            return {QStringLiteral("sftp://127.0.0.1:%1/%2").arg(ssh.Port()).arg(name), ssh.Home() + u'/' + name};
        if (kind == QStringLiteral("s3"))
            return {QStringLiteral("s3://%1:%2/%3/%4").arg(gateway.Host).arg(gateway.Port).arg(bucket, name), QString()};
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        return {folder, folder};
    }

    // The names of the set's backups in the target.
    QSet<QString> Backups(const QString& onDisk, const QString& prefix)
    {
        QSet<QString> names;
        if (!onDisk.isEmpty()) {
            for (const QString& name : QDir(onDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                if (name.startsWith(SetName + u'_'))
                    names.insert(name);
            return names;
        }
        S3Client client;
        SetUpClient(client, gateway, bucket);
        client.List(prefix + u'/', [&](const S3Object& object) {
            const QString below = object.Key.mid(prefix.size() + 1);
            if (below.startsWith(SetName + u'_'))
                names.insert(below.left(below.indexOf(u'/')));  // a folder's name, or the whole key
        });
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        program = dir.filePath(QStringLiteral("program/ferrilo"));
        QDir().mkpath(QFileInfo(program).path());
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        QVERIFY(QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        QVERIFY2(ftp.Start(), qPrintable(ftp.ErrorText()));
        QVERIFY2(ssh.Start(), qPrintable(ssh.ErrorText()));
        gateway = RunningGateway();
        bucket = FreshBucket(QStringLiteral("months"));
        S3Client client;
        SetUpClient(client, gateway, bucket);
        client.CreateBucket();
    }

    void cleanupTestCase()
    {
        ftp.Stop();
        ssh.Stop();
    }

    void MonthsOfRuns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("layout");        // 0 Single archive, 1 Multi archives, 2 copies
        QTest::addColumn<bool>("switches");     // full runs between incremental ones (else a full set)
        QTest::addColumn<QList<int>>("rules");  // keeplast, keepdaily, keepweekly, keepmonthly
        QTest::addColumn<QList<int>>("kept");   // the runs whose backups are left at the end
        // Switching, the chains are runs 0-2, 3-5, 6-7 and 8-9: a kept incremental keeps its chain
        // before it. A full set's backups stand alone.
        QTest::newRow("local copies, last 2") << "local" << 2 << true << QList<int>{2, 0, 0, 0} << QList<int>{8, 9};
        QTest::newRow("local single, daily 3") << "local" << 0 << true << QList<int>{0, 3, 0, 0} << QList<int>{6, 7, 8, 9};
        QTest::newRow("local multi, monthly 3") << "local" << 1 << true << QList<int>{0, 0, 0, 3} << QList<int>{3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("local single, daily 1 weekly 4") << "local" << 0 << true << QList<int>{0, 1, 4, 0} << QList<int>{3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("local copies full, weekly 3") << "local" << 2 << false << QList<int>{0, 0, 3, 0} << QList<int>{6, 7, 9};
        QTest::newRow("ftp single, monthly 3") << "ftp" << 0 << true << QList<int>{0, 0, 0, 3} << QList<int>{3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("ftp copies, last 1 weekly 2") << "ftp" << 2 << true << QList<int>{1, 0, 2, 0} << QList<int>{6, 7, 8, 9};
        QTest::newRow("sftp copies, daily 3") << "sftp" << 2 << true << QList<int>{0, 3, 0, 0} << QList<int>{6, 7, 8, 9};
        QTest::newRow("sftp single full, monthly 3") << "sftp" << 0 << false << QList<int>{0, 0, 0, 3} << QList<int>{5, 7, 9};
        // The store stamps its objects itself: runs a second apart, counted by keeplast.
        QTest::newRow("s3 multi, last 2") << "s3" << 1 << true << QList<int>{2, 0, 0, 0} << QList<int>{8, 9};
        QTest::newRow("s3 single full, last 3") << "s3" << 0 << false << QList<int>{3, 0, 0, 0} << QList<int>{7, 8, 9};
    }
    void MonthsOfRuns()
    {
        QFETCH(QString, kind);
        QFETCH(int, layout);
        QFETCH(bool, switches);
        QFETCH(QList<int>, rules);
        QFETCH(QList<int>, kept);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "-");
        const QString source = dir.filePath(tag) + Marker.chopped(1);
        const auto [targetText, onDisk] = TargetOf(kind, tag);
        const bool timesSet = !onDisk.isEmpty();

        SetData set = SetData::NewSet();
        set.Name = SetName;
        set.TargetPath = targetText;
        set.Timestamp = 1;
        set.TargetType = layout == 0 ? 0 : 1;
        set.Compress = layout == 2 ? 0 : 1;
        set.FullTargetPath = 0;
        set.FtpTls = 0;
        set.S3Http = 1;
        set.UseTemp = kind == QStringLiteral("local") ? 0 : 1;
        set.SftpKey = ssh.ClientKey();
        set.SftpHostKey = ssh.HostFingerprint();
        set.Items.Append({source, 0});
        const QString setFile = SetFilePath(program, SetName);
        // Runs apply the rules themselves when they count backups only (keeplast). A rule that counts
        // days, weeks or months would see the run's new backup at today's date, before the test gives
        // it its simulated time; there -prune applies the rules once the time is set.
        const bool rulesInRuns = rules[1] == 0 && rules[2] == 0 && rules[3] == 0;
        const auto withRules = [&](bool on) {
            set.KeepLast = on ? rules[0] : 0;
            set.KeepDaily = on ? rules[1] : 0;
            set.KeepWeekly = on ? rules[2] : 0;
            set.KeepMonthly = on ? rules[3] : 0;
            WriteSetFile(setFile, set);
        };

        std::vector<Files> states;         // the source after each run's changes
        std::vector<QDateTime> written;    // each run's written time as the target has it
        QMap<QString, int> runOf;          // backup name -> run
        QSet<QString> present;
        for (int k = 0; k < Runs; ++k) {
            ChangeSource(source, k);
            states.push_back(FilesBelow(source));
            set.Type = Timeline[k].Full || !switches ? 0 : 1;
            set.LastRun = k == 0 ? NewSetLastRun : DateTimeFromQDateTime(Simulated(k - 1));
            withRules(rulesInRuns);
            const ProgramRun backup = Run({QStringLiteral("-set=") + SetName});
            QVERIFY2(backup.ExitCode == 0, qPrintable(backup.Lines.join(u'\n')));

            // The new backup, given its written time where the store's files are on this disk.
            const QSet<QString> now = Backups(onDisk, tag);
            QSet<QString> added = now - present;
            QCOMPARE(added.size(), 1);
            const QString name = *added.begin();
            runOf.insert(name, k);
            if (timesSet) {
                QDirIterator it(onDisk + u'/' + name, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    SetTimes(it.next(), Simulated(k));
                SetTimes(onDisk + u'/' + name, Simulated(k));
                written.push_back(Simulated(k));
            } else {
                // Whole seconds at the end of the run, and the next run a second later.
                const QDateTime end = QDateTime::currentDateTime();
                written.push_back(end.addMSecs(-end.time().msec()));
                QThread::msleep(1100);
            }
            // The run's own prune removed only what the rules let go, and all of it.
            const bool runRemoved = !(present - now).isEmpty();
            for (const QString& gone : present - now)
                QVERIFY2(!kept.contains(runOf.value(gone)), qPrintable(gone));
            withRules(true);

            // What a dry run says would go is what the prune then removes; the dry run removes nothing.
            const ProgramRun dry = Run({QStringLiteral("-prune=") + SetName, QStringLiteral("-dry-run")});
            QVERIFY2(dry.ExitCode == 0, qPrintable(dry.Lines.join(u'\n')));
            QSet<QString> wouldGo;
            for (const QString& line : dry.Lines)
                if (line.contains(QStringLiteral(": would be removed: ")))
                    wouldGo.insert(line.section(QStringLiteral(": "), 1, 1));
            QCOMPARE(dry.Lines.size(), now.size());
            QCOMPARE(Backups(onDisk, tag), now);
            const ProgramRun prune = Run({QStringLiteral("-prune=") + SetName});
            QVERIFY2(prune.ExitCode == 0, qPrintable(prune.Lines.join(u'\n')));
            QSet<QString> removed;
            for (const QString& line : prune.Lines)
                if (line.contains(QStringLiteral(": Removed backup ")))
                    removed.insert(line.section(QStringLiteral(": Removed backup "), 1).section(QStringLiteral(": "), 0, 0));
            QCOMPARE(removed, wouldGo);
            if (rulesInRuns)
                QVERIFY2(removed.isEmpty(), qPrintable(QStringList(removed.values()).join(u' ')));
            present = Backups(onDisk, tag);
            QCOMPARE(present, now - removed);

            // Every point left restores to exactly the files of its time: the new one after each run,
            // all of them after a run or prune that removed backups, and at the end.
            const bool everyPoint = runRemoved || !removed.isEmpty() || k == Runs - 1;
            for (const QString& backupName : present) {
                const int point = runOf.value(backupName);
                if (!everyPoint && point != k)
                    continue;
                const QString into = dir.filePath(QStringLiteral("%1-restored-%2-%3").arg(tag).arg(k).arg(point));
                QDir().mkpath(into);
                const ProgramRun restore = Run({QStringLiteral("-restore=") + SetName, QStringLiteral("-to=") + into,
                                                QStringLiteral("-at=") + written[std::size_t(point)].toString(Qt::ISODate)});
                QVERIFY2(restore.ExitCode == 0, qPrintable(restore.Lines.join(u'\n')));
                QVERIFY2(FilesBelow(into) == states[std::size_t(point)],
                         qPrintable(QStringLiteral("run %1, point %2 (%3): %4").arg(k).arg(point).arg(backupName)
                                        .arg(QStringList(FilesBelow(into).keys()).join(u' '))));
                QDir(into).removeRecursively();
            }
        }
        // Before the first backup there is no point to restore.
        const ProgramRun early = Run({QStringLiteral("-restore=") + SetName, QStringLiteral("-to=") + dir.filePath(tag + QStringLiteral("-early")),
                                      QStringLiteral("-at=2025-12-31")});
        QCOMPARE(early.ExitCode, 1);
        QVERIFY(!QFileInfo::exists(dir.filePath(tag + QStringLiteral("-early")) + Marker));

        QList<int> left;
        for (const QString& name : present)
            left.append(runOf.value(name));
        std::sort(left.begin(), left.end());
        QCOMPARE(left, kept);

        // A failed run removes nothing, even with a rule that would let all but one go.
        rules = {1, 0, 0, 0};
        set.LastRun = DateTimeFromQDateTime(Simulated(Runs - 1));
        set.Items.Append({dir.filePath(QStringLiteral("not-there")), 0});
        withRules(true);
        const ProgramRun failed = Run({QStringLiteral("-set=") + SetName});
        QCOMPARE(failed.ExitCode, 1);
        QVERIFY(failed.Lines.filter(QStringLiteral(": Removed backup ")).isEmpty());
        QVERIFY((Backups(onDisk, tag) & present) == present);
    }
};

QTEST_GUILESS_MAIN(TestWholeRuns)
#include "test_wholeruns.moc"
