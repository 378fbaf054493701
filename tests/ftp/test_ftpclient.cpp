#include "ftp/FtpClient.h"
#include "platform/PathText.h"
#include "support/support_ftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// The time-out of tests that expect one; tests that expect none keep the default, so a slow machine
// never turns a late answer into a failure.
static constexpr int ShortTimeoutMs = 2000;
// Far above a few short time-outs, below the 30 s default: only a time-out not honoured passes it.
static constexpr qint64 NoHangMs = 20000;

static void Aim(FtpClient& client, quint16 port, const QString& password = FtpTestServer::Password)
{
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = port;
    client.User = FtpTestServer::User;
    client.Password = password;
}

static QByteArray Noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The names of the commands a server received, without their arguments.
static QStringList Names(const QStringList& commands)
{
    QStringList names;
    for (const QString& line : commands)
        names << line.section(u' ', 0, 0);
    return names;
}

static QStringList DataCommands(const QStringList& commands)
{
    static const QStringList data{"PORT", "EPRT", "EPSV", "PASV", "STOR", "ABOR"};
    QStringList names;
    for (const QString& name : Names(commands))
        if (data.contains(name))
            names << name;
    return names;
}

class FtpClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir local;

    QString LocalFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = local.filePath(name);
        if (!WriteBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void loginAndQuit()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        QVERIFY(!client.Connected());
        client.Connect();
        QVERIFY(client.Connected());
        QCOMPARE(server.Commands(), (QStringList{"USER backup", "PASS", "TYPE I", "SYST"}));
        client.Quit();
        QVERIFY(!client.Connected());
        QCOMPARE(server.Commands().last(), QStringLiteral("QUIT"));
        client.Quit();  // nothing left to close
        QVERIFY(!client.Connected());

        // A host name is looked up; the server listens on 127.0.0.1 only.
        client.Host = QStringLiteral("localhost");
        client.Connect();
        QVERIFY(client.Connected());
        client.Quit();
    }

    void greetingOfSeveralLines()
    {
        FtpTestServer server({.LongGreeting = true});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        // A greeting cut short would leave its last lines to be taken for the answers that follow.
        client.MakeDir(QStringLiteral("after"));
        QVERIFY(QFileInfo(server.Home() + "/after").isDir());
    }

    void refusedLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("echoPassword");
        QTest::newRow("wrong password") << FtpTestServer::User << "Wrong:pw-5521" << false;
        QTest::newRow("unknown user") << "nobody" << FtpTestServer::Password << false;
        QTest::newRow("server repeats the password") << FtpTestServer::User << "Wrong:pw-5521" << true;
    }
    void refusedLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, echoPassword);
        FtpTestServer server({.EchoPassword = echoPassword});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port(), password);
        client.User = user;
        try {
            client.Connect();
            QFAIL("the login was not refused");
        } catch (const FtpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("530")), qPrintable(error.Message()));
            QVERIFY2(!error.Message().contains(password), qPrintable(error.Message()));
            QVERIFY(!QString::fromUtf8(error.what()).contains(password));
        }
        QVERIFY(!client.Connected());
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("x")));
    }

    void foldersAreMadeAndEntered()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        client.MakeDir(QStringLiteral("bak"));
        client.ChangeDir(QStringLiteral("bak"));
        client.MakeDir(QStringLiteral("pc"));
        client.ChangeDir(QStringLiteral("pc"));
        QCOMPARE(client.CurrentDir(), QStringLiteral("/bak/pc"));
        client.Put(LocalFile("f.txt", "deep"), QStringLiteral("f.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/bak/pc/f.txt"), QByteArray("deep"));
        // A quote in a folder name comes back doubled in the reply.
        client.MakeDir(QStringLiteral("say \"hi\""));
        client.ChangeDir(QStringLiteral("say \"hi\""));
        QCOMPARE(client.CurrentDir(), QStringLiteral("/bak/pc/say \"hi\""));

        // A path with the platform's separators goes out with '/'.
        const QString s = PathSeparator;
        client.ChangeDir(s + "bak");
        client.Put(LocalFile("g.txt", "upper"), QStringLiteral("g.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/bak/g.txt"), QByteArray("upper"));
        client.ChangeDir(s + "bak" + s + "pc");
        QVERIFY(server.Commands().contains(QStringLiteral("CWD /bak/pc")));

        // Refusals are failures of the call, and the connection goes on.
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("missing")));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.MakeDir(QStringLiteral("..")));
        QVERIFY(client.Connected());
        client.Put(LocalFile("h.txt", "still here"), QStringLiteral("h.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/bak/pc/h.txt"), QByteArray("still here"));
    }

    void storeKeepsEveryByte_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one block and a byte") << qint64(64 * 1024 + 1);
        QTest::newRow("several megabytes") << qint64(5 * 1024 * 1024 + 17);
    }
    void storeKeepsEveryByte()
    {
        QFETCH(qint64, size);
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        const QByteArray bytes = Noise(size, quint32(size) + 1);
        client.Put(LocalFile("noise.bin", bytes), QStringLiteral("noise.bin"));
        QCOMPARE(ReadBytes(server.Home() + "/noise.bin"), bytes);
        client.Quit();
    }

    void storeReplacesAFile()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        client.Put(LocalFile("long.txt", Noise(200000, 7)), QStringLiteral("same.txt"));
        client.Put(LocalFile("short.txt", "short"), QStringLiteral("same.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/same.txt"), QByteArray("short"));
    }

    // Active first; once the server refuses PORT or never connects, passive for this and every
    // later transfer of the session.
    void dataConnectionModes_data()
    {
        QTest::addColumn<QStringList>("refuse");
        QTest::addColumn<QStringList>("mute");
        QTest::addColumn<bool>("portNeverConnects");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("active") << QStringList() << QStringList() << false
                                << QStringList{"PORT", "STOR", "PORT", "STOR"};
        QTest::newRow("PORT refused") << QStringList{"PORT"} << QStringList() << false
                                      << QStringList{"PORT", "EPSV", "STOR", "EPSV", "STOR"};
        QTest::newRow("PORT and EPSV refused")
            << QStringList{"PORT", "EPSV"} << QStringList() << false
            << QStringList{"PORT", "EPSV", "PASV", "STOR", "PASV", "STOR"};
        QTest::newRow("active connection never made")
            << QStringList() << QStringList() << true
            << QStringList{"PORT", "STOR", "ABOR", "EPSV", "STOR", "EPSV", "STOR"};
        QTest::newRow("PORT never answered") << QStringList() << QStringList{"PORT"} << false
                                             << QStringList{"PORT", "ABOR", "EPSV", "STOR", "EPSV", "STOR"};
    }
    void dataConnectionModes()
    {
        QFETCH(QStringList, refuse);
        QFETCH(QStringList, mute);
        QFETCH(bool, portNeverConnects);
        QFETCH(QStringList, expected);
        FtpTestServer server({.Refuse = refuse, .Mute = mute, .PortNeverConnects = portNeverConnects});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        if (portNeverConnects || !mute.isEmpty())
            client.TimeoutMs = ShortTimeoutMs;
        client.Connect();
        const QByteArray first = Noise(300000, 11);
        const QByteArray second = Noise(1000, 12);
        client.Put(LocalFile("first.bin", first), QStringLiteral("first.bin"));
        client.Put(LocalFile("second.bin", second), QStringLiteral("second.bin"));
        QCOMPARE(ReadBytes(server.Home() + "/first.bin"), first);
        QCOMPARE(ReadBytes(server.Home() + "/second.bin"), second);
        QCOMPARE(DataCommands(server.Commands()), expected);
        client.Quit();
    }

    void nameWithLineBreakIsNotSent()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QVERIFY(WriteBytes(server.Home() + "/keep.txt", "keep"));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        const QString source = LocalFile("a.txt", "a");
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Put(source, QStringLiteral("a\r\nDELE keep.txt")));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("x\nRMD y")));
        QVERIFY(QFile::exists(server.Home() + "/keep.txt"));
        QVERIFY(!Names(server.Commands()).contains(QStringLiteral("DELE")));
        QVERIFY(client.Connected());
        client.Put(source, QStringLiteral("a.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/a.txt"), QByteArray("a"));
    }

    void missingLocalFile()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        const QString missing = local.filePath(QStringLiteral("missing.txt"));
        try {
            client.Put(missing, QStringLiteral("missing.txt"));
            QFAIL("a missing file was uploaded");
        } catch (const FtpError& error) {
            QVERIFY2(error.Message().contains(missing), qPrintable(error.Message()));
        }
        QVERIFY(client.Connected());
        QVERIFY(!Names(server.Commands()).contains(QStringLiteral("STOR")));
    }

    void refusedConnection()
    {
        FtpClient client;
        const quint16 port = FtpTestServer::UnusedPort();
        Aim(client, port);
        try {
            client.Connect();
            QFAIL("connected to a port where nothing listens");
        } catch (const FtpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(error.Message()));
            QVERIFY(!error.Message().contains(FtpTestServer::Password));
        }
        QVERIFY(!client.Connected());
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Put(LocalFile("x.txt", "x"), QStringLiteral("x.txt")));
        client.Quit();  // nothing to close
    }

    // A server that stops answering ends the call with a failure within the time-out, and the
    // connection, whose state is then unknown, is closed.
    void silentServerFailsWithinTimeout_data()
    {
        QTest::addColumn<QStringList>("mute");
        QTest::addColumn<bool>("noTransferReply");
        QTest::addColumn<QString>("step");
        QTest::newRow("never greets") << QStringList() << false << "connect";
        QTest::newRow("silent after the greeting") << QStringList{"USER"} << false << "connect";
        QTest::newRow("silent on CWD") << QStringList{"CWD"} << false << "cwd";
        QTest::newRow("silent on MKD") << QStringList{"MKD"} << false << "mkd";
        QTest::newRow("silent on every data command")
            << QStringList{"PORT", "ABOR", "EPSV", "PASV", "STOR"} << false << "put";
        QTest::newRow("silent on STOR") << QStringList{"STOR"} << false << "put";
        QTest::newRow("silent after the transfer") << QStringList() << true << "put";
    }
    void silentServerFailsWithinTimeout()
    {
        QFETCH(QStringList, mute);
        QFETCH(bool, noTransferReply);
        QFETCH(QString, step);
        FtpTestServer server({.Mute = mute, .NoTransferReply = noTransferReply});
        QTcpServer listener;  // accepts connections and never says a word
        quint16 port = 0;
        if (QTest::currentDataTag() == QByteArray("never greets")) {
            QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
            port = listener.serverPort();
        } else {
            QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
            port = server.Port();
        }
        FtpClient client;
        Aim(client, port);
        client.TimeoutMs = ShortTimeoutMs;
        QElapsedTimer clock;
        clock.start();
        try {
            client.Connect();
            QVERIFY(step != "connect");
            clock.restart();
            if (step == "cwd")
                client.ChangeDir(QStringLiteral("x"));
            else if (step == "mkd")
                client.MakeDir(QStringLiteral("x"));
            else
                client.Put(LocalFile("x.txt", "x"), QStringLiteral("x.txt"));
            QFAIL("a silent server was taken for a working one");
        } catch (const FtpError& error) {
            QVERIFY2(!error.Message().contains(FtpTestServer::Password), qPrintable(error.Message()));
        }
        QVERIFY2(clock.elapsed() < NoHangMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!client.Connected());
    }

    void serverStoppedDuringSession()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        client.Put(LocalFile("before.txt", "before"), QStringLiteral("before.txt"));
        server.Stop();
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("x")));
        QVERIFY(!client.Connected());
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Put(LocalFile("after.txt", "after"), QStringLiteral("after.txt")));
        client.Quit();
        QVERIFY(!client.Connected());
    }

    void reconnectAfterQuit()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        client.Quit();
        client.Connect();
        client.Put(LocalFile("again.txt", "again"), QStringLiteral("again.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/again.txt"), QByteArray("again"));
        QCOMPARE(Names(server.Commands()).count(QStringLiteral("USER")), 2);
    }
};

QTEST_GUILESS_MAIN(FtpClientTest)
#include "test_ftpclient.moc"
