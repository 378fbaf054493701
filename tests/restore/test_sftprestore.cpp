// Backups on an sftp target, made by a real run to a real OpenSSH server: listed, restored into a
// new folder byte for byte (never over what is there), verified, and caught when a file on the server
// has changed.
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/BackupList.h"
#include "restore/RestoreJob.h"
#include "restore/VerifyJob.h"
#include "restore/support_restore.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

class SftpRestoreTest : public QObject {
    Q_OBJECT

    SshTestServer server;
    QTemporaryDir home;  // ~/.ssh of these tests
    QTemporaryDir dir;
    QString src;
    QMap<QString, QByteArray> sources;  // by full path
    AppData settings;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && dir.isValid());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".ssh"))));
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QVERIFY(WriteBytes(home.filePath(QStringLiteral(".ssh/known_hosts")),
                           QStringLiteral("[127.0.0.1]:%1 %2\n").arg(server.Port()).arg(server.HostKeyLine()).toUtf8()));
        MakeFolders(dir.path() + "/temp");
        settings.TempPath = dir.path() + "/temp";
        src = dir.path() + "/src";
        sources[src + "/docs/a.txt"] = QByteArray("alpha\n").repeated(500);
        sources[src + "/docs/sub/b.bin"] = NoiseBytes(300 * 1024, 15);
        sources[src + "/docs/empty"] = QByteArray();
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            PutFile(it.key(), it.value());
    }

    // Each layout: listed, restored byte for byte into a new folder, verified whole; then a file
    // changed on the server (same size) is caught by verify.
    void restoreAndVerify_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QString>("changed");  // below the backup: the file changed on the server
        QTest::newRow("Copy") << 0 << 1 << "docs/sub/b.bin";
        QTest::newRow("Zip Single") << 1 << 0 << "";
        QTest::newRow("Zip Multi") << 1 << 1 << "docs/sub/b.bin.zip";
    }
    void restoreAndVerify()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(QString, changed);
        RemoveTree(server.Home());
        MakeFolders(server.Home());
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u' ');
        SetData set = MakeSet("Docs", QStringLiteral("sftp://127.0.0.1:%1/bak/pc").arg(server.Port()), {src + "/docs"},
                              compress, targetType, 0, 0);
        set.SftpKey = server.ClientKey();
        const BackupRun run = Backup(set, settings);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Lines.join('\n')));
        set = run.Set;

        QString problem;
        const std::vector<BackupInfo> backups = ListBackups(set, &problem);
        QCOMPARE(problem, QString());
        QCOMPARE(backups.size(), std::size_t(1));
        const BackupContents contents = ReadBackup(backups[0], set);
        QVERIFY(contents.Problems.empty());
        QCOMPARE(contents.Files.size(), std::size_t(sources.size()));
        RestoreRequest request;
        request.Files = contents.Files;
        request.Folder = dir.path() + "/restore-" + tag;
        request.From = set;
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QVERIFY2(summary.Restored == int(sources.size()) && summary.Failed == 0, qPrintable(log.Lines().join('\n')));
        for (const BackupFile& file : contents.Files) {
            QVERIFY2(sources.contains(file.OriginalPath), qPrintable(file.OriginalPath));
            QCOMPARE(GetFile(request.Folder + '/' + file.TreePath), sources.value(file.OriginalPath));
        }
        // Restoring again never overwrites what is there.
        MemoryLogPane again;
        const RestoreSummary second = RestoreJob("Docs", request, again).Run();
        QCOMPARE(second.Restored, 0);

        MemoryLogPane verifyLog;
        VerifySummary verified = VerifyJob(set, verifyLog).Run();
        QVERIFY2(verified.Ok(), qPrintable(verifyLog.Lines().join('\n')));
        QCOMPARE(verified.Verified, int(sources.size()));

        const QString base = server.Home() + "/bak/pc";
        const QString victim = changed.isEmpty() ? base + "/Docs.zip" : base + "/Docs/" + changed;
        // An archive's entry is checked by its CRC; a copy by its size (SFTP offers no checksum).
        QByteArray bytes = GetFile(victim);
        if (compress != 0)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        else
            bytes.append("changed on the server");
        PutFile(victim, bytes);
        MemoryLogPane faultLog;
        verified = VerifyJob(set, faultLog).Run();
        QVERIFY2(faultLog.Lines().filter("!!!Verify failed").size() >= 1, qPrintable(faultLog.Lines().join('\n')));
        QVERIFY(!verified.Ok());
    }
};

QTEST_GUILESS_MAIN(SftpRestoreTest)
#include "test_sftprestore.moc"
