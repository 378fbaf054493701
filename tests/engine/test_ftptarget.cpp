#include "ftp/FtpAddress.h"
#include "engine/FRJobUnit.h"
#include "engine/support_run.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "support/support_ftpserver.h"
#include "targets/FtpTarget.h"
#include "zip/FRCompUnit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The time-out of tests that expect one; the others keep the default, so a slow machine never turns
// a late answer into a failure.
static constexpr int ShortTimeoutMs = 2000;

// An ftp target as the set record holds it: typed with '/', held with the platform separator.
static QString Target(const QString& password, const QString& hostAndPort, const QString& remotePath)
{
    QString typed = QStringLiteral("ftp://%1:%2@%3").arg(FtpTestServer::User, password, hostAndPort);
    if (!remotePath.isEmpty())
        typed += u'/' + remotePath;
    return ToNativeSeparators(typed);
}

static QString Target(quint16 port, const QString& remotePath = QStringLiteral("bak/pc"))
{
    return Target(FtpTestServer::Password, QStringLiteral("127.0.0.1:%1").arg(port), remotePath);
}

// The entries of a zip archive by name.
static QMap<QString, QByteArray> ZipEntries(const QString& archive)
{
    QMap<QString, QByteArray> entries;
    for (const ZipEntry& entry : ReadZip(archive))
        entries.insert(entry.Name, entry.Data);
    return entries;
}

// The lines of a run without the "Docs: " in front.
static QStringList Texts(const QStringList& lines)
{
    QStringList texts;
    for (const QString& line : lines)
        texts << line.mid(QStringLiteral("Docs: ").size());
    return texts;
}

static void ExpectNoPassword(const QStringList& lines)
{
    for (const QString& line : lines)
        QVERIFY2(!line.contains(FtpTestServer::Password), qPrintable(line));
}

enum Mode { Copy, ZipMulti, ZipSingle };
Q_DECLARE_METATYPE(Mode)

class FtpTargetTest : public QObject {
    Q_OBJECT

    QTemporaryDir sources;
    QTemporaryDir temp;
    AppData settings;
    QTemporaryDir certificates;
    QString pem;           // the test servers' certificate and key
    QString fingerprint;   // its SHA-256 fingerprint as openssl shows it
    QString otherPem;
    QString otherFingerprint;

    QString Source(const QString& relative, const QByteArray& bytes)
    {
        const QString path = QDir::cleanPath(sources.filePath(relative));
        WriteFile(path, bytes);
        return ToNativeSeparators(path);
    }

    QString Native(const QString& relative) const
    {
        return ToNativeSeparators(QDir::cleanPath(sources.filePath(relative)));
    }

    SetData MakeSet(const QString& target, Mode mode, const QStringList& items)
    {
        SetData set;
        set.Name = QStringLiteral("Docs");
        set.LastRun = NewSetLastRun;
        set.TargetPath = target;
        set.Compress = mode == Copy ? 0 : 1;
        set.TargetType = mode == ZipSingle ? 0 : 1;
        set.UseTemp = 1;
        for (const QString& item : items)
            set.Items.Append(ItemData{Native(item), 0});
        return set;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sources.isValid() && temp.isValid() && certificates.isValid());
        settings.TempPath = ToNativeSeparators(temp.path());
        QString error;
        pem = certificates.filePath(QStringLiteral("server.pem"));
        fingerprint = MakeCertificate(pem, QStringLiteral("nas.test"), &error);
        QVERIFY2(!fingerprint.isEmpty(), qPrintable(error));
        otherPem = certificates.filePath(QStringLiteral("other.pem"));
        otherFingerprint = MakeCertificate(otherPem, QStringLiteral("nas.test"), &error);
        QVERIFY2(!otherFingerprint.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        // Each test starts with an empty temp folder, so what a run leaves there is its own.
        QDir(temp.path()).removeRecursively();
        QDir().mkpath(temp.path());
    }

    void splitTarget_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("remotePath");
        QTest::newRow("no port, no path") << "ftp://me:pw@host" << "me" << "pw" << "host" << 21 << "";
        QTest::newRow("port 2121 and a path") << "ftp://me:pw@host:2121/bak/pc" << "me" << "pw" << "host" << 2121 << "bak/pc";
        QTest::newRow("path, no port") << "ftp://me:pw@host/bak" << "me" << "pw" << "host" << 21 << "bak";
        QTest::newRow("port not a number") << "ftp://me:pw@host:abc/bak" << "me" << "pw" << "host" << 21 << "bak";
        QTest::newRow("empty port") << "ftp://me:pw@host:/bak" << "me" << "pw" << "host" << 21 << "bak";
        QTest::newRow("port past 65535") << "ftp://me:pw@host:70000" << "me" << "pw" << "host" << 21 << "";
        QTest::newRow("port 0") << "ftp://me:pw@host:0" << "me" << "pw" << "host" << 21 << "";
        QTest::newRow("port with a sign") << "ftp://me:pw@host:+22" << "me" << "pw" << "host" << 21 << "";
        QTest::newRow("text before ftp:") << "backup to ftp://me:pw@host/x" << "me" << "pw" << "host" << 21 << "x";
        QTest::newRow("password with a colon") << "ftp://me:p:w@host" << "me" << "p:w" << "host" << 21 << "";
        QTest::newRow("no colon after the separator") << "ftp://pw@host/x" << "" << "pw" << "host" << 21 << "x";
        QTest::newRow("no at sign") << "ftp://me:host:2121/x" << "me" << "" << "host" << 2121 << "x";
        QTest::newRow("deep path") << "ftp://me:pw@host:21/a/b/c" << "me" << "pw" << "host" << 21 << "a/b/c";
        QTest::newRow("no ftp:") << "/local/folder" << "" << "" << "" << 21 << "";
    }
    void splitTarget()
    {
        QFETCH(QString, typed);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, remotePath);
        const FtpAddress parts = SplitFtpAddress(ToNativeSeparators(typed));
        QCOMPARE(parts.User, user);
        QCOMPARE(parts.Password, password);
        QCOMPARE(parts.Host, host);
        QCOMPARE(int(parts.Port), port);
        QCOMPARE(parts.RemotePath, ToNativeSeparators(remotePath));
    }

    // A directory item .../data/docs holding sub/f.txt (and more), target name Docs, RelPath.
    // Over TLS the server insists that every data connection resumes the control session.
    void remoteLayout_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("tls");
        QTest::newRow("Copy") << Copy << false;
        QTest::newRow("Zip Multi") << ZipMulti << false;
        QTest::newRow("Zip Single") << ZipSingle << false;
        QTest::newRow("Copy over TLS") << Copy << true;
        QTest::newRow("Zip Multi over TLS") << ZipMulti << true;
        QTest::newRow("Zip Single over TLS") << ZipSingle << true;
    }
    void remoteLayout()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, tls);
        // The server offers TLS either way: a plain set must not ask for it.
        FtpTestServer server({.Tls = pem, .RequireSessionReuse = true});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u' ');
        const QString root = tag + QStringLiteral("/data/docs/");
        const QMap<QString, QByteArray> files{
            {QStringLiteral("sub/f.txt"), QByteArray("the file of the example\n")},
            {QStringLiteral("top.bin"), NoiseBytes(300000, 5)},
            {QStringLiteral("sub/deeper/g.txt"), QByteArray()},
        };
        for (auto it = files.begin(); it != files.end(); ++it)
            Source(root + it.key(), it.value());

        SetData set = MakeSet(Target(server.Port()), mode, {tag + QStringLiteral("/data/docs")});
        set.FtpTls = tls ? 1 : 0;
        set.FtpCert = fingerprint;
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        const RunOutcome outcome = job.Run(JobModeBackup);
        ExpectNoPassword(log.Lines());
        QCOMPARE(log.Lines().filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(outcome, RunOutcome::Completed);
        const QStringList names = CommandNames(server.Commands());
        QCOMPARE(names.contains(QStringLiteral("AUTH")), tls);
        QCOMPARE(names.contains(QStringLiteral("PROT")), tls);
        QCOMPARE(names.count(QStringLiteral("STOR")), mode == ZipSingle ? 1 : int(files.size()));

        const QString base = server.Home() + QStringLiteral("/bak/pc");
        QStringList expected;
        if (mode == ZipSingle) {
            expected << QStringLiteral("Docs.zip");
            const QMap<QString, QByteArray> entries = ZipEntries(base + QStringLiteral("/Docs.zip"));
            QCOMPARE(entries.size(), files.size());
            for (auto it = files.begin(); it != files.end(); ++it)
                QCOMPARE(entries.value(ZlibZip::EntryName(Native(root + it.key()))), it.value());
        } else {
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QString remote = QStringLiteral("Docs/docs/") + it.key();
                if (mode == Copy) {
                    expected << remote;
                    QCOMPARE(ReadFile(base + u'/' + remote), it.value());
                } else {
                    expected << remote + QStringLiteral(".zip");
                    const QMap<QString, QByteArray> entries = ZipEntries(base + u'/' + remote + QStringLiteral(".zip"));
                    QCOMPARE(entries.size(), 1);
                    QCOMPARE(entries.value(ZlibZip::EntryName(Native(root + it.key()))), it.value());
                }
            }
        }
        expected.sort();
        QCOMPARE(FilesBelow(server.Home()), QStringList(expected).replaceInStrings(QRegularExpression("^"), "bak/pc/"));
        // Temporary archives are gone once they have arrived.
        QCOMPARE(FilesBelow(temp.path()), QStringList());
    }

    // The remote path is entered, or made and entered, at connection, before any file goes up.
    void remotePathMadeAtConnection()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QDir().mkpath(sources.filePath(QStringLiteral("empty")));
        const SetData set = MakeSet(Target(server.Port(), QStringLiteral("bak/pc")), Copy, {QStringLiteral("empty")});
        for (const bool exists : {false, true}) {
            server.ClearCommands();
            MemoryLogPane log;
            TRunJob job(set, settings, log);
            QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
            QVERIFY(QFileInfo(server.Home() + QStringLiteral("/bak/pc")).isDir());
            const QStringList made{"CWD bak", "MKD bak", "CWD bak", "CWD pc", "MKD pc", "CWD pc"};
            const QStringList entered{"CWD bak", "CWD pc"};
            QCOMPARE(server.Commands().mid(0, 5), (QStringList{"USER backup", "PASS", "TYPE I", "SYST", "PWD"}));
            QCOMPARE(server.Commands().mid(5, exists ? 2 : 6), exists ? entered : made);
            QCOMPARE(server.Commands().last(), QStringLiteral("QUIT"));
        }
    }

    // Without a remote path the base folder is the root: every upload starts with "CWD /".
    void noRemotePath()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        Source(QStringLiteral("nopath/one/a.txt"), "a");
        const SetData set = MakeSet(Target(server.Port(), QString()), Copy, {QStringLiteral("nopath/one")});
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(FilesBelow(server.Home()), QStringList{"Docs/one/a.txt"});
        QCOMPARE(server.Commands().mid(4, 2), (QStringList{"PWD", "CWD /"}));
    }

    // A login that starts in a home folder: the remote path is made there, and every upload returns
    // to it by its absolute path.
    void loginInHomeFolder()
    {
        FtpTestServer server({.LoginDir = QStringLiteral("/users/me")});
        QVERIFY(QDir().mkpath(server.Home() + QStringLiteral("/users/me")));
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        Source(QStringLiteral("home/one/a.txt"), "a");
        Source(QStringLiteral("home/one/sub/b.txt"), "b");
        const SetData set = MakeSet(Target(server.Port()), Copy, {QStringLiteral("home/one")});
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(log.Lines().filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(FilesBelow(server.Home()),
                 (QStringList{"users/me/bak/pc/Docs/one/a.txt", "users/me/bak/pc/Docs/one/sub/b.txt"}));
        QCOMPARE(server.Commands().count(QStringLiteral("CWD /users/me/bak/pc")), 2);

        // Without a remote path the login folder itself is the base.
        const SetData plain = MakeSet(Target(server.Port(), QString()), Copy, {QStringLiteral("home/one/a.txt")});
        MemoryLogPane plainLog;
        TRunJob plainJob(plain, settings, plainLog);
        QCOMPARE(plainJob.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(ReadFile(server.Home() + QStringLiteral("/users/me/Docs/one/a.txt")), QByteArray("a"));
        QVERIFY(server.Commands().contains(QStringLiteral("CWD /users/me")));
    }

    void portThatIsNotANumber()
    {
        Source(QStringLiteral("noport/a.txt"), "a");
        const SetData set = MakeSet(Target(FtpTestServer::Password, QStringLiteral("127.0.0.1:abc"), "bak"), Copy,
                                    {QStringLiteral("noport")});
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        job.Destination().SetTimeout(ShortTimeoutMs);
        job.Run(JobModeBackup);
        QCOMPARE(dynamic_cast<FtpTarget&>(job.Destination()).Address().Port, quint16(21));
        QCOMPARE(dynamic_cast<FtpTarget&>(job.Destination()).Address().Host, QStringLiteral("127.0.0.1"));
        ExpectNoPassword(log.Lines());
    }

    // A connection that fails ends the run at once: one line in words, no archive built, nothing
    // left in the temp folder, and the run fails.
    void connectionFails_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("why");  // the line's end
        QTest::newRow("refused, Copy") << "refused" << Copy << "Connection refused";
        QTest::newRow("refused, Zip Multi") << "refused" << ZipMulti << "Connection refused";
        QTest::newRow("refused, Zip Single") << "refused" << ZipSingle << "Connection refused";
        QTest::newRow("wrong password, Copy") << "wrong password" << Copy << "refused the login of user";
        QTest::newRow("silent, Zip Multi") << "silent" << ZipMulti << "";
        QTest::newRow("silent, Zip Single") << "silent" << ZipSingle << "";
    }
    void connectionFails()
    {
        QFETCH(QString, server);
        QFETCH(Mode, mode);
        QFETCH(QString, why);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u' ').remove(u',');
        // Two items, so the order of the lines is the order of the items.
        Source(tag + QStringLiteral("/one/a.txt"), "a");
        Source(tag + QStringLiteral("/two/b.txt"), "b");

        FtpTestServer ftp;
        QTcpServer silent;  // accepts connections and never says a word
        QString target;
        if (server == "refused") {
            target = Target(FtpTestServer::UnusedPort());
        } else if (server == "silent") {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            target = Target(silent.serverPort());
        } else {
            QVERIFY2(ftp.Start(), qPrintable(ftp.ErrorText()));
            target = Target(QStringLiteral("Wrong-pw"), QStringLiteral("127.0.0.1:%1").arg(ftp.Port()), "bak/pc");
        }
        const SetData set = MakeSet(target, mode, {tag + QStringLiteral("/one/a.txt"), tag + QStringLiteral("/two")});
        const auto inTemp = [&] {
            return QDir(settings.TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        const QStringList tempBefore = inTemp();
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        job.Destination().SetTimeout(ShortTimeoutMs);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Failed);

        const QStringList lines = Texts(log.Lines());
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.first(), QStringLiteral("Starting"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("!!!Couldn't connect to FTP server: ")), qPrintable(lines[1]));
        QVERIFY2(lines[1].contains(why), qPrintable(lines[1]));
        QCOMPARE(lines.last(), QStringLiteral("Finished"));
        ExpectNoPassword(log.Lines());
        QCOMPARE(inTemp(), tempBefore);  // no archive built, no folder of the run left
        QCOMPARE(job.Set().LastRun, NewSetLastRun);
    }

    // The server goes away after the first upload: the later uploads fail, the close says nothing.
    void serverStoppedDuringRun()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString a = Source(QStringLiteral("stopped/one/a.txt"), "a");
        const QString b = Source(QStringLiteral("stopped/two/b.txt"), "b");
        const QString c = Source(QStringLiteral("stopped/three/c.txt"), "c");
        const SetData set = MakeSet(Target(server.Port()), Copy,
                                    {"stopped/one/a.txt", "stopped/two/b.txt", "stopped/three/c.txt"});
        // The server goes away once the second file's line is written, before its upload.
        WatchedLogPane log;
        log.OnLine = [&](const QString& line) {
            if (line == QStringLiteral("Docs: ") + b)
                server.Stop();
        };
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
        QStringList expected{"Starting", a, b, "!!!Couldn't change to FTP base directory",
                             "!!!FTP file transfer error", c, "!!!Couldn't change to FTP base directory",
                             "!!!FTP file transfer error", "!!!2 files could not be backed up",
                             "Some files were out of date", "Finished"};
        QCOMPARE(log.Lines(), expected.replaceInStrings(QRegularExpression("^"), "Docs: "));
        QCOMPARE(FilesBelow(server.Home()), QStringList{"bak/pc/Docs/one/a.txt"});
    }

    // A remote folder that can be neither entered nor made (a file holds its name): the files that
    // belong in it fail and are stored nowhere else; files whose folders can be made still go.
    void remoteFolderCannotBeMade()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        WriteFile(server.Home() + QStringLiteral("/bak/pc/Docs/one"), "a file, not a folder");
        const QString a = Source(QStringLiteral("blocked/one/a.txt"), "a");
        const QString b = Source(QStringLiteral("blocked/two/b.txt"), "b");
        const SetData set = MakeSet(Target(server.Port()), Copy, {"blocked/one", "blocked/two"});
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
        QCOMPARE(Texts(log.Lines()), (QStringList{"Starting", a, "!!!Couldn't make directory on FTP server", b,
                                                  "!!!1 file could not be backed up", "Some files were out of date",
                                                  "Finished"}));
        QCOMPARE(FilesBelow(server.Home()), (QStringList{"bak/pc/Docs/one", "bak/pc/Docs/two/b.txt"}));
        QCOMPARE(job.Set().LastRun, NewSetLastRun);

        // A base folder that cannot be made: nothing is stored in the login folder instead.
        FtpTestServer blocked;
        QVERIFY2(blocked.Start(), qPrintable(blocked.ErrorText()));
        WriteFile(blocked.Home() + QStringLiteral("/bak"), "a file, not a folder");
        MemoryLogPane baseLog;
        TRunJob baseJob(MakeSet(Target(blocked.Port()), Copy, {"blocked/one"}), settings, baseLog);
        QCOMPARE(baseJob.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
        QCOMPARE(Texts(baseLog.Lines()),
                 (QStringList{"Starting", "!!!Couldn't make directory on FTP server", a,
                              "!!!Couldn't change to FTP base directory", "!!!FTP file transfer error",
                              "!!!1 file could not be backed up", "Some files were out of date", "Finished"}));
        QCOMPARE(FilesBelow(blocked.Home()), QStringList{"bak"});
    }

    // An upload goes to a temporary name beside its file and is renamed onto it; a server that
    // will not rename onto an existing file has the old one deleted first.
    void uploadReplacesThroughTemporaryName_data()
    {
        QTest::addColumn<bool>("noRenameOver");
        QTest::newRow("rename over the old file") << false;
        QTest::newRow("server refuses to rename over a file") << true;
    }
    void uploadReplacesThroughTemporaryName()
    {
        QFETCH(bool, noRenameOver);
        FtpTestServer server({.NoRenameOver = noRenameOver});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        WriteFile(server.Home() + QStringLiteral("/bak/pc/Docs/swap/a.txt"), "the old backup, longer than the new");
        Source(QStringLiteral("swap/a.txt"), "new");
        MemoryLogPane log;
        TRunJob job(MakeSet(Target(server.Port()), Copy, {"swap"}), settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(ReadFile(server.Home() + QStringLiteral("/bak/pc/Docs/swap/a.txt")), QByteArray("new"));
        QCOMPARE(FilesBelow(server.Home()), QStringList{"bak/pc/Docs/swap/a.txt"});

        const QStringList commands = server.Commands();
        const qsizetype stor = CommandNames(commands).indexOf(QStringLiteral("STOR"));
        QVERIFY(stor > 0);
        const QString temporary = commands[stor].mid(5);
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\.ferrilo-[0-9]+-[0-9a-f]{8}-u[0-9]+\.tmp$)")).match(temporary).hasMatch(),
                 qPrintable(temporary));
        QStringList expected{"RNFR " + temporary, "RNTO a.txt"};
        if (noRenameOver)
            expected << "DELE a.txt" << "RNFR " + temporary << "RNTO a.txt";
        QCOMPARE(commands.mid(stor + 1, expected.size()), expected);
    }

    // The server cuts the data connection after 1 MB of a 3 MB upload: the old remote file stays as
    // it was, the temporary one is removed, and the file counts as failed.
    void cutUploadKeepsOldFile_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("tls");
        QTest::newRow("Copy") << Copy << false;
        QTest::newRow("Zip Single over TLS") << ZipSingle << true;
    }
    void cutUploadKeepsOldFile()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, tls);
        FtpTestServer server({.Tls = pem, .DropDataAfter = 1024 * 1024});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString remote = server.Home() + (mode == Copy ? QStringLiteral("/bak/pc/Docs/cut/big.bin")
                                                             : QStringLiteral("/bak/pc/Docs.zip"));
        const QByteArray old("the last good backup");
        WriteFile(remote, old);
        Source(QStringLiteral("cut/big.bin"), NoiseBytes(3 * 1024 * 1024, 9));
        SetData set = MakeSet(Target(server.Port()), mode, {"cut"});
        set.FtpTls = tls ? 1 : 0;
        set.FtpCert = fingerprint;
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
        QVERIFY2(log.Lines().contains(QStringLiteral("Docs: !!!FTP file transfer error")), qPrintable(log.Lines().join(u'\n')));
        QVERIFY(log.Lines().contains(QStringLiteral("Docs: !!!1 file could not be backed up")));
        QCOMPARE(ReadFile(remote), old);
        QCOMPARE(FilesBelow(server.Home()), QStringList{QDir(server.Home()).relativeFilePath(remote)});
        QVERIFY(CommandNames(server.Commands()).contains(QStringLiteral("DELE")));
    }

    // Stop during an upload ends it at its next block: the old remote file stays, the temporary
    // one goes, and the run says it was stopped.
    void stopDuringUpload()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        WriteFile(server.Home() + QStringLiteral("/bak/pc/Docs/stop/big.bin"), "old");
        const QString source = Source(QStringLiteral("stop/big.bin"), QByteArray(8 * 1024 * 1024, 'x'));
        WatchedLogPane log;
        TRunJob job(MakeSet(Target(server.Port()), Copy, {"stop"}), settings, log);
        // The file's line comes just before its upload starts.
        log.OnLine = [&](const QString& line) {
            if (line == QStringLiteral("Docs: ") + source)
                job.Stop();
        };
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Stopped);
        QVERIFY(log.Lines().contains(QStringLiteral(
            "Docs: Aborted; the files done so far were backed up, the others keep their previous backup")));
        QVERIFY(log.Lines().filter(QStringLiteral("FTP file transfer error")).isEmpty());
        // A stop is no failed file.
        QVERIFY2(log.Lines().filter(QStringLiteral("could not be backed up")).isEmpty(), qPrintable(log.Lines().join(u'\n')));
        QCOMPARE(job.FailedFileCount(), 0);
        QCOMPARE(ReadFile(server.Home() + QStringLiteral("/bak/pc/Docs/stop/big.bin")), QByteArray("old"));
        QCOMPARE(FilesBelow(server.Home()), QStringList{"bak/pc/Docs/stop/big.bin"});
    }

    // An upload reports its bytes as they go, in every mode, as a copy does: the window's bar moves
    // during a large upload, not only when it is over. Stop from the progress, halfway through the
    // upload, ends it with no failed file.
    void uploadMovesProgress_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("stop");
        QTest::newRow("Copy") << Copy << false;
        QTest::newRow("Zip Multi") << ZipMulti << false;
        QTest::newRow("Zip Single") << ZipSingle << false;
        QTest::newRow("Copy, stopped halfway") << Copy << true;
    }
    void uploadMovesProgress()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, stop);
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u' ').remove(u',');
        constexpr qint64 size = 6 * 1024 * 1024;
        // Noise: an archive of it is as large as the file.
        Source(tag + QStringLiteral("/big.bin"), NoiseBytes(size, 4));
        MemoryLogPane log;
        TRunJob job(MakeSet(Target(server.Port()), mode, {tag}), settings, log);
        struct Bytes : ProgressReporter {
            std::atomic<qint64> Done{0};
            std::atomic<int> Calls{0};
            std::function<void()> OnBytes;
            void BytesDone(qint64 bytes) override
            {
                Done += bytes;
                ++Calls;
                if (OnBytes)
                    OnBytes();
            }
        } progress;
        // With the file's size counted when it is dealt with, bytes that come before its end
        // come from inside the transfer.
        qint64 beforeEnd = 0;
        progress.OnBytes = [&] {
            if (progress.Done < size)
                beforeEnd = progress.Done;
            if (stop && progress.Done >= size / 2)
                job.Stop();
        };
        job.SetProgress(&progress);
        const RunOutcome outcome = job.Run(JobModeBackup);
        QVERIFY2(beforeEnd > 0, qPrintable(QString::number(progress.Calls)));
        if (!stop) {
            QCOMPARE(outcome, RunOutcome::Completed);
            // Reading the file for its archive counts too: the upload of the archive adds its bytes.
            const qint64 least = mode == Copy ? size : size + size / 2;
            QVERIFY2(progress.Done >= least, qPrintable(QString::number(progress.Done)));
            return;
        }
        QCOMPARE(outcome, RunOutcome::Stopped);
        QVERIFY(log.Lines().contains(QStringLiteral(
            "Docs: Aborted; the files done so far were backed up, the others keep their previous backup")));
        QVERIFY2(log.Lines().filter(QStringLiteral("could not be backed up")).isEmpty(), qPrintable(log.Lines().join(u'\n')));
        QVERIFY(log.Lines().filter(QStringLiteral("FTP file transfer error")).isEmpty());
        QCOMPARE(job.FailedFileCount(), 0);
        QCOMPARE(FilesBelow(server.Home()), QStringList());
    }

    // A set that asks for TLS never sends its password to a server without it.
    void serverWithoutTlsRefused()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString a = Source(QStringLiteral("notls/a.txt"), "a");
        SetData set = MakeSet(Target(server.Port()), Copy, {"notls"});
        set.FtpTls = 1;
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Failed);
        QCOMPARE(Texts(log.Lines()), (QStringList{"Starting", "!!!Couldn't connect to FTP server: the server does not offer TLS",
                                                  "Finished"}));
        QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
        QCOMPARE(FilesBelow(server.Home()), QStringList());
    }

    // A certificate the system does not trust: refused in an unattended run, with a line naming its
    // fingerprint; accepted once pinned, or once trusted on being asked in the window (which pins
    // it in the job's set). A pin that no longer matches is asked about in the window, with the old
    // fingerprint beside the new one, and refused unattended.
    void serverCertificate_data()
    {
        QTest::addColumn<QString>("serverPem");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("answer");     // -1 nobody asks, 0 No, 1 Yes
        QTest::addColumn<QString>("refusal");  // the second line of a refused connection
        const QString notTrusted = QStringLiteral("!!!The FTP server's certificate is not trusted; its SHA-256 "
                                                  "fingerprint is ");
        QTest::newRow("unattended, not pinned") << "server" << "" << -1 << notTrusted + "server";
        QTest::newRow("pinned") << "server" << "server" << -1 << "";
        QTest::newRow("window, answered No") << "server" << "" << 0 << notTrusted + "server";
        QTest::newRow("window, answered Yes") << "server" << "" << 1 << "";
        const QString notPinned = QStringLiteral("!!!The FTP server's certificate is not the one pinned in the "
                                                 "set; its SHA-256 fingerprint is ");
        QTest::newRow("changed, unattended") << "other" << "server" << -1 << notPinned + "other";
        QTest::newRow("changed, answered No") << "other" << "server" << 0 << notPinned + "other";
        QTest::newRow("changed, answered Yes") << "other" << "server" << 1 << "";
    }
    void serverCertificate()
    {
        QFETCH(QString, serverPem);
        QFETCH(QString, pin);
        QFETCH(int, answer);
        QFETCH(QString, refusal);
        auto fingerprintOf = [&](const QString& name) { return name == "server" ? fingerprint : otherFingerprint; };
        FtpTestServer server({.Tls = serverPem == "server" ? pem : otherPem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString a = Source(QStringLiteral("cert/a.txt"), "a");
        SetData set = MakeSet(Target(server.Port()), Copy, {"cert"});
        set.FtpTls = 1;
        set.FtpCert = pin.isEmpty() ? QString() : fingerprintOf(pin);
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        QStringList asked;
        if (answer >= 0) {
            job.CertificateQuestion = [&](const PeerProof& certificate) {
                asked << certificate.Fingerprint + QStringLiteral(" was ") + certificate.PinnedBefore;
                return answer == 1;
            };
        }
        const RunOutcome outcome = job.Run(JobModeBackup);
        if (refusal.isEmpty()) {
            QCOMPARE(outcome, RunOutcome::Completed);
            QCOMPARE(ReadFile(server.Home() + QStringLiteral("/bak/pc/Docs/cert/a.txt")), QByteArray("a"));
            QCOMPARE(job.Set().FtpCert, fingerprintOf(serverPem));
        } else {
            QCOMPARE(outcome, RunOutcome::Failed);
            refusal.replace(QRegularExpression(QStringLiteral("(server|other)$")), fingerprintOf(refusal.section(u' ', -1)));
            QCOMPARE(Texts(log.Lines()), (QStringList{"Starting", refusal, "Finished"}));
            QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
            QCOMPARE(job.Set().FtpCert, set.FtpCert);
        }
        const bool asks = answer >= 0 && pin != serverPem;
        QCOMPARE(asked, asks ? QStringList{fingerprintOf(serverPem) + QStringLiteral(" was ") + set.FtpCert} : QStringList());
    }

    // Names go to the server as their exact bytes, also where they are not UTF-8.
    void byteExactNames()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QByteArray folder = PathBytes(sources.filePath(QStringLiteral("bytes")));
        QVERIFY(QDir().mkpath(sources.filePath(QStringLiteral("bytes"))));
        const QByteArray name = "caf\xe9 \\ x.txt";
        const int fd = ::open((folder + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
        ::close(fd);
        MemoryLogPane log;
        TRunJob job(MakeSet(Target(server.Port()), Copy, {"bytes"}), settings, log);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
        const QByteArray remote = PathBytes(server.Home()) + "/bak/pc/Docs/bytes/" + name;
        struct stat status {};
        QCOMPARE(::stat(remote.constData(), &status), 0);
        QCOMPARE(qint64(status.st_size), qint64(5));
    }

    void closeFails()
    {
        FtpTestServer server({.Mute = {"QUIT"}});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString a = Source(QStringLiteral("close/a.txt"), "a");
        const SetData set = MakeSet(Target(server.Port()), Copy, {"close/a.txt"});
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        job.Destination().SetTimeout(ShortTimeoutMs);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
        QStringList expected{"Starting", a, "!!!Error closing connection to FTP server",
                             "Some files were out of date", "Finished"};
        QCOMPARE(log.Lines(), expected.replaceInStrings(QRegularExpression("^"), "Docs: "));
        QCOMPARE(ReadFile(server.Home() + QStringLiteral("/bak/pc/Docs/close/a.txt")), QByteArray("a"));
        QVERIFY(!dynamic_cast<FtpTarget&>(job.Destination()).Connected());
    }

    void calculateSizeMakesNoConnection()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString a = Source(QStringLiteral("size/a.txt"), "abc");
        for (const Mode mode : {Copy, ZipMulti, ZipSingle}) {
            SetData set = MakeSet(Target(server.Port()), mode, {"size"});
            MemoryLogPane log;
            TRunJob job(set, settings, log);
            QCOMPARE(job.Run(JobModeCalcSize), RunOutcome::Completed);
            QCOMPARE(log.Lines(), (QStringList{"Docs: Starting", "Docs: " + a, "Docs: Some files were out of date",
                                               "Docs: Finished"}));
            QCOMPARE(job.Set().Items[0].Size, qint64(3));
        }
        QCOMPARE(server.Commands(), QStringList());
        QCOMPARE(FilesBelow(temp.path()), QStringList());
    }

    // A hand-edited set file may pair an ftp target with building in the target: archives are still
    // built in the temp folder and uploaded, and nothing is written to a local folder named after
    // the target.
    void ftpTargetWithoutTempFolder_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("Zip Multi") << ZipMulti;
        QTest::newRow("Zip Single") << ZipSingle;
    }
    void ftpTargetWithoutTempFolder()
    {
        QFETCH(Mode, mode);
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        Source(QStringLiteral("notemp/a.txt"), "a");
        SetData set = MakeSet(Target(server.Port(), QString()), mode, {"notemp"});
        set.UseTemp = 0;
        QTemporaryDir workingDir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(workingDir.path());
        MemoryLogPane log;
        TRunJob job(set, settings, log);
        const RunOutcome outcome = job.Run(JobModeBackup);
        QDir::setCurrent(previous);
        QCOMPARE(outcome, RunOutcome::Completed);
        ExpectNoPassword(log.Lines());
        QCOMPARE(FilesBelow(workingDir.path()), QStringList());
        QCOMPARE(FilesBelow(server.Home()),
                 QStringList{mode == ZipSingle ? QStringLiteral("Docs.zip") : QStringLiteral("Docs/notemp/a.txt.zip")});
    }
};

QTEST_GUILESS_MAIN(FtpTargetTest)
#include "test_ftptarget.moc"
