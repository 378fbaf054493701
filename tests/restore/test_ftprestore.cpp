// Backups on an ftp target, made by a real run to a real server: listed with their dates and sizes,
// restored into a new folder byte for byte and by time, verified, and caught when the server holds a
// file cut short; a server that cannot be reached or whose certificate nobody pinned is named; a
// server whose folders lead round in a circle is read only so far.
#include "ftp/FtpAddress.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/BackupList.h"
#include "restore/RestoreJob.h"
#include "restore/VerifyJob.h"
#include "restore/support_restore.h"
#include "support/support_ftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr FileTimeNs Second = 1000000000;

QString TargetText(quint16 port)
{
    return ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak/pc")
                                  .arg(FtpTestServer::User, FtpTestServer::Password)
                                  .arg(port));
}

FileTimeNs WholeSeconds(FileTimeNs time)
{
    return time / Second * Second;
}

}  // namespace

class FtpRestoreTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString src;
    QMap<QString, QPair<QByteArray, FileTimeNs>> sources;  // by full path
    AppData settings;

    void MakeTree()
    {
        RemoveTree(dir.path());
        MakeFolders(dir.path() + "/temp");
        settings.TempPath = dir.path() + "/temp";
        // The system's temp folder, where reading a server's backup keeps its downloads.
        MakeFolders(dir.path() + "/tmp");
        qputenv("TMPDIR", PathBytes(dir.path() + "/tmp"));
        src = dir.path() + "/src";
        sources.clear();
        sources[src + "/docs/a.txt"] = {QByteArray("alpha\n").repeated(500), 1600000000 * Second};
        sources[src + "/docs/sub/b.bin"] = {NoiseBytes(200 * 1024, 15), 1500000002 * Second + 123456789};
        sources[src + "/docs/sub/empty"] = {QByteArray(), 1400000000 * Second};
        sources[src + PathFromBytes("/docs/caf\xe9 \xff.txt")] = {"not UTF-8", 1300000000 * Second};
        sources[src + "/one.txt"] = {"a file item", 1200000000 * Second};
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            PutFile(it.key(), it->first, it->second);
    }

    // Where a source file lies in the backup's tree.
    QString TreePathOf(const QString& path, const SetData& set) const
    {
        if ((set.Compress != 0 && set.TargetType == 0) || set.FullTargetPath != 0)
            return path.mid(1);
        const QString base = path == src + "/one.txt" ? src : src + "/docs";
        return path.mid(FolderPart(base).size() + 1);
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    // QTemporaryDir cannot remove names that are not UTF-8.
    void cleanupTestCase() { RemoveTree(dir.path()); }

    void everyLayout_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("fullPath");
        QTest::addColumn<int>("timestamp");
        QTest::addColumn<QString>("cut");    // the file below the backup that is cut short
        QTest::addColumn<QString>("fault");  // what verify says of it
        QTest::newRow("Copy,RelPath") << 0 << 1 << 0 << 0 << "docs/a.txt" << "1500 bytes, its source 3000";
        QTest::newRow("Single") << 1 << 0 << 0 << 0 << "" << "not a zip archive, or cut short";
        QTest::newRow("Single,TStamp") << 1 << 0 << 0 << 1 << "" << "not a zip archive, or cut short";
        QTest::newRow("Multi,FullPath") << 1 << 1 << 1 << 0 << "SRC/docs/a.txt.zip" << "not a zip archive, or cut short";
    }
    void everyLayout()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, fullPath);
        QFETCH(int, timestamp);
        QFETCH(QString, cut);
        QFETCH(QString, fault);
        MakeTree();
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        SetData set = MakeSet("Docs", TargetText(server.Port()), {src + "/docs", src + "/one.txt"}, compress,
                              targetType, fullPath, timestamp);
        set.UseTemp = 1;
        set.LastRun = 45000.5;  // the timestamp in the target name comes from here
        const BackupRun run = Backup(set, settings);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Lines.join('\n')));
        set = run.Set;

        // Listed with the size and time the server gives.
        QString problem;
        const std::vector<BackupInfo> backups = ListBackups(set, &problem);
        QCOMPARE(problem, QString());
        QCOMPARE(backups.size(), std::size_t(1));
        const BackupInfo& backup = backups[0];
        QCOMPARE(backup.Archive, compress != 0 && targetType == 0);
        const QString base = server.Home() + "/bak/pc";
        const QStringList onServer = FilesUnder(base);
        QCOMPARE(onServer.size(), backup.Archive ? 1 : sources.size());
        QCOMPARE(backup.Path, "/bak/pc" + onServer.first().mid(base.size()).section('/', 0, 1));
        QVERIFY(BackupName(backup).startsWith(timestamp ? "Docs_" : "Docs"));
        qint64 size = 0;
        FileTimeNs latest = 0;
        for (const QString& file : onServer) {
            const FileStatus status = ReadFileStatus(file);
            size += status.Size;
            latest = std::max(latest, WholeSeconds(status.ModTime));
        }
        // A folder changes when a file is put into it: its time counts too.
        if (!backup.Archive) {
            const QString top = base + '/' + BackupName(backup);
            latest = std::max(latest, WholeSeconds(FolderModTime(top)));
            for (QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
                latest = std::max(latest, WholeSeconds(FolderModTime(it.next())));
        }
        QCOMPARE(backup.Size, size);
        QCOMPARE(backup.Time, latest);

        // Read, and restored into a new folder.
        const BackupContents contents = ReadBackup(backup, set);
        QVERIFY(contents.Problems.empty());
        QCOMPARE(contents.Files.size(), std::size_t(sources.size()));
        RestoreRequest request;
        request.Files = contents.Files;
        request.Folder = dir.path() + "/Docs-restore";
        request.From = set;
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QVERIFY2(summary.Restored == int(sources.size()) && summary.Failed == 0, qPrintable(log.Lines().join('\n')));
        QCOMPARE(FilesUnder(request.Folder).size(), sources.size());
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            const QString tree = TreePathOf(it.key(), set);
            const QString restored = request.Folder + '/' + tree;
            QVERIFY2(GetFile(restored) == it->first, qPrintable(ReadablePath(restored)));
            // Archives keep the source's time (DOS times: two-second steps); a copy on a server has
            // the time of its upload, to the second.
            const FileTimeNs expected = compress != 0 ? it->second / (2 * Second) * (2 * Second)
                                                      : WholeSeconds(ReadFileStatus(base + "/Docs/" + tree).ModTime);
            QCOMPARE(ReadFileStatus(restored).ModTime, expected);
        }
        // Every file knows where it came from.
        for (const BackupFile& file : contents.Files)
            QVERIFY2(sources.contains(file.OriginalPath), qPrintable(ReadablePath(file.OriginalPath)));

        // Verified whole; then a file cut short on the server is caught.
        MemoryLogPane verifyLog;
        VerifySummary verified = VerifyJob(set, verifyLog).Run();
        QVERIFY2(verified.Ok(), qPrintable(verifyLog.Lines().join('\n')));
        QCOMPARE(verified.Verified, int(sources.size()));
        const QString victim = cut.isEmpty() ? onServer.first()
                                             : base + '/' + BackupName(backup) + '/' + QString(cut).replace("SRC", src.mid(1));
        const QByteArray bytes = GetFile(victim);
        PutFile(victim, bytes.left(bytes.size() / 2));
        MemoryLogPane faultLog;
        verified = VerifyJob(set, faultLog).Run();
        const QStringList faults = faultLog.Lines().filter("!!!");
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults[0].startsWith("Docs: !!!Verify failed: ") && faults[0].contains(fault), qPrintable(faults[0]));
        QCOMPARE(verified.Failed, 1);
        QCOMPARE(verified.Verified, backup.Archive ? 0 : int(sources.size()) - 1);
        // The private downloads are gone, and so is their folder.
        QCOMPARE(QDir(dir.path() + "/tmp").entryList({"ferrilo-restore-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A copy changed on the server without a change of size is caught where the server offers a
    // checksum command; without one only the size can be compared.
    void copiesComparedByChecksum_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        QTest::newRow("none") << "" << "";
        QTest::newRow("HASH") << "HASH" << "its SHA-256 checksum differs from its source's";
        QTest::newRow("XSHA1") << "XSHA1" << "its SHA-1 checksum differs from its source's";
        QTest::newRow("XCRC") << "XCRC" << "its CRC32 checksum differs from its source's";
    }
    void copiesComparedByChecksum()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        MakeTree();
        FtpTestServer server({.Hash = command.isEmpty() ? QStringList() : QStringList{command}});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        SetData set = MakeSet("Docs", TargetText(server.Port()), {src + "/docs"}, 0, 1, 0, 0);
        set.UseTemp = 1;
        const BackupRun run = Backup(set, settings);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Lines.join('\n')));
        MemoryLogPane whole;
        QVERIFY(VerifyJob(run.Set, whole).Run().Ok());

        const QString copy = server.Home() + "/bak/pc/Docs/docs/sub/b.bin";
        QByteArray bytes = GetFile(copy);
        bytes[1000] = char(bytes[1000] ^ 0x01);
        PutFile(copy, bytes);
        MemoryLogPane log;
        const VerifySummary summary = VerifyJob(run.Set, log).Run();
        const QStringList faults = log.Lines().filter("!!!");
        QCOMPARE(faults.size(), fault.isEmpty() ? 0 : 1);
        if (!fault.isEmpty())
            QCOMPARE(faults[0], "Docs: !!!Verify failed: /bak/pc/Docs/docs/sub/b.bin: " + fault);
        QCOMPARE(summary.Verified, int(sources.size()) - 1 - faults.size());
    }

    // Stop during a download: the restore ends within a buffer and leaves nothing at the destination.
    void stopEndsADownload()
    {
        MakeTree();
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        MakeFolders(server.Home() + "/bak/pc/Docs/docs");
        QVERIFY(WriteBytes(server.Home() + "/bak/pc/Docs/docs/big.bin", NoiseBytes(8 * 1024 * 1024, 3)));
        SetData set = MakeSet("Docs", TargetText(server.Port()), {src + "/docs"}, 0, 1, 0, 0);
        RestoreRequest request;
        request.Files = ReadBackup(ListBackups(set).front(), set).Files;
        QCOMPARE(request.Files.size(), std::size_t(1));
        request.Folder = dir.path() + "/out";
        request.From = set;
        struct StopAtFirstBytes : ProgressReporter {
            RestoreJob* Job = nullptr;
            qint64 Bytes = 0;
            void BytesDone(qint64 bytes) override
            {
                Bytes += bytes;
                Job->Stop();
            }
        } progress;
        MemoryLogPane log;
        RestoreJob job("Docs", request, log, &progress);
        progress.Job = &job;
        const RestoreSummary summary = job.Run();
        QVERIFY(summary.Stopped);
        QCOMPARE(summary.Restored, 0);
        QVERIFY(progress.Bytes < 8 * 1024 * 1024);
        QCOMPARE(FilesUnder(request.Folder), QStringList());
        QVERIFY(log.Lines().contains("Docs: Aborted"));
    }

    // A server whose folders lead round in a circle (a link to a folder above, or to itself):
    // verify and restore end, each with a line naming where they stopped reading.
    void endlessTree_data()
    {
        QTest::addColumn<QString>("link");    // below the backup folder
        QTest::addColumn<QString>("leadsTo");
        QTest::newRow("link to the folder above") << "docs/sub/back" << "..";
        QTest::newRow("link to itself") << "docs/self" << ".";
    }
    void endlessTree()
    {
        QFETCH(QString, link);
        QFETCH(QString, leadsTo);
        MakeTree();
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        MakeFolders(server.Home() + "/bak/pc/Docs/docs/sub");
        QVERIFY(WriteBytes(server.Home() + "/bak/pc/Docs/docs/a.txt", "alpha"));
        const QString planted = server.Home() + "/bak/pc/Docs/" + link;
        QVERIFY(::symlink(PathBytes(leadsTo).constData(), PathBytes(planted).constData()) == 0);
        SetData set = MakeSet("Docs", TargetText(server.Port()), {src + "/docs"}, 0, 1, 0, 0);

        MemoryLogPane log;
        const VerifySummary summary = VerifyJob(set, log).Run();
        const QStringList faults = log.Lines().filter("!!!");
        QVERIFY(!summary.Ok());
        QVERIFY2(!faults.filter("repeats the folder above it").isEmpty(), qPrintable(log.Lines().join('\n')));

        RestoreRequest request;
        request.Whole = ListBackups(set).front();
        request.Folder = dir.path() + "/out";
        request.From = set;
        MemoryLogPane restoreLog;
        const RestoreSummary restored = RestoreJob("Docs", request, restoreLog).Run();
        QVERIFY(restored.Failed > 0);
        QVERIFY(!restoreLog.Lines().filter("repeats the folder above it").isEmpty());
        QCOMPARE(GetFile(request.Folder + "/docs/a.txt"), QByteArray("alpha"));
    }

    // A server that cannot be reached, or whose certificate is neither trusted nor pinned, gives
    // no backups and one clear line; the password is never in it.
    void unreachableServer_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("nothing listens") << false;
        QTest::newRow("certificate not pinned") << true;
    }
    void unreachableServer()
    {
        QFETCH(bool, tls);
        QTemporaryDir certificates;
        const QString pem = certificates.filePath("server.pem");
        QString error;
        const QString fingerprint = tls ? MakeCertificate(pem, "nas.test", &error) : QString();
        QVERIFY2(!tls || !fingerprint.isEmpty(), qPrintable(error));
        FtpTestServer server({.Tls = tls ? pem : QString()});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        SetData set = MakeSet("Docs", TargetText(tls ? server.Port() : FtpTestServer::UnusedPort()), {}, 1, 0, 0, 0);
        set.FtpTls = tls ? 1 : 0;

        QString problem;
        QVERIFY(ListBackups(set, &problem).empty());
        QVERIFY2(problem.contains(tls ? "SHA-256 fingerprint is " + fingerprint : "Couldn't connect to FTP server"),
                 qPrintable(problem));
        MemoryLogPane log;
        QCOMPARE(VerifyJob(set, log).Run().Failed, 1);
        const QStringList faults = log.Lines().filter("!!!");
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults[0].contains(problem), qPrintable(faults[0]));
        for (const QString& line : log.Lines())
            QVERIFY2(!line.contains(FtpTestServer::Password), qPrintable(line));
        // No login was tried past a certificate nobody pinned.
        QVERIFY(!CommandNames(server.Commands()).contains("USER"));
    }
};

QTEST_GUILESS_MAIN(FtpRestoreTest)
#include "test_ftprestore.moc"
