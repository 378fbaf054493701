/*
 * Runs FtpClient against an FtpTestServer on the loopback address and checks what the client
 * returns or throws, which commands the server logged, and which bytes lie on disk under the
 * server's Home(). A test usually builds the server with the misbehaviour it wants, starts it,
 * points the client at its port with Aim, connects, and then makes the calls under test. Server
 * and client are locals of each test function, so no session carries over from one test or data
 * row to the next. Only the temporary folder for local files is shared.
 */
#include "ftp/FtpClient.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "support/support_ftpserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <limits>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// The time-out of tests that expect one; tests that expect none keep the default, so a slow machine
// never turns a late answer into a failure.
static constexpr int ShortTimeoutMs = 2000;
// Far above a few short time-outs, below the 30 s default: only a time-out not honoured passes it.
static constexpr qint64 NoHangMs = 20000;

// Sets fields and opens nothing, so it has to come before Connect. Tests that need another user or
// a shorter time-out overwrite that field after this call, since Aim would set the user back.
static void Aim(FtpClient& client, quint16 port, const QString& password = FtpTestServer::Password)
{
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = port;
    client.User = FtpTestServer::User;
    client.Password = password;
}

// Reduces a server log to the commands that set up, start or abort a transfer, keeping their order
// and repeats. A log of USER, PASS, TYPE, SYST, PORT, STOR gives PORT, STOR, so expected lists
// need not mention the login.
static QStringList DataCommands(const QStringList& commands)
{
    static const QStringList data{"PORT", "EPRT", "EPSV", "PASV", "STOR", "ABOR"};
    QStringList names;
    for (const QString& name : CommandNames(commands))
        if (data.contains(name))
            names << name;
    return names;
}

// CRC-32 as zip and XCRC compute it.
static quint32 Crc32(const QByteArray& bytes)
{
    // Starting from all ones and inverting at the end belong to this CRC. Empty input therefore
    // gives 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: byte 0xE9 would otherwise widen to 0xFFFFFFE9 and
        // flip the upper 24 bits as well.
        crc ^= quint8(byte);
        // Handles the lowest bit first. The term 0u - (crc & 1u) is all ones when that bit is set
        // and 0 when it is not, so the polynomial is mixed in only for a set bit, without a
        // branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Says stop after a given number of bytes.
class StopAfter : public TransferWatch {
public:
    // The limit is a total over the whole transfer, not a size per call.
    explicit StopAfter(qint64 limit) : limit(limit) {}
    // Adds each reported block to the total, so bytes has to be the size of the new block and not
    // a running sum. Reaching the limit exactly already stops: with a limit of 5, a single block
    // of 5 bytes returns false.
    bool Continue(qint64 bytes) override
    {
        seen += bytes;
        return seen < limit;
    }
    // Public so that a test can compare the bytes reported with the size of the file.
    qint64 seen = 0;

private:
    qint64 limit;
};

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The folder for local files lives as long as the test
// object, so tests that use the same name, such as x.txt, overwrite each other's file.
class FtpClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir local;

    // Creates a source file for an upload and returns its path. A failed write ends the whole run
    // through qFatal, because QVERIFY leaves a function with a plain return and cannot be used in
    // one that returns a value.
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
        // The whole log is compared, so an additional command at login or a changed order fails
        // here. The password is absent from the logged PASS.
        QCOMPARE(server.Commands(), (QStringList{"USER backup", "PASS", "TYPE I", "SYST"}));
        client.Quit();
        QVERIFY(!client.Connected());
        QCOMPARE(server.Commands().last(), QStringLiteral("QUIT"));
        client.Quit();  // nothing left to close
        QVERIFY(!client.Connected());

        // A host name is looked up; the server listens on 127.0.0.1 only.
        client.Host = QStringLiteral("localhost");
        // The same client object connects a second time; port, user and password are still those
        // that Aim set.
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
        // Looks at the server's disk, so the result does not rest on how the client read the
        // replies.
        QVERIFY(QFileInfo(server.Home() + "/after").isDir());
    }

    // The password column is also the text that must not appear in the error. In the second row
    // that is the valid password, sent with a user the server does not know; in the third the
    // server itself puts the password into its answer.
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
        // Has to follow Aim, which sets the valid user.
        client.User = user;
        try {
            client.Connect();
            QFAIL("the login was not refused");
        } catch (const FtpError& error) {
            // The server's reply code has to reach the caller, while the password must be missing
            // from the same message, even if the server's text contained it.
            QVERIFY2(error.Message().contains(QStringLiteral("530")), qPrintable(error.Message()));
            QVERIFY2(!error.Message().contains(password), qPrintable(error.Message()));
            // what() is a second way to the text, used by handlers that know only std::exception,
            // so it is checked as well.
            QVERIFY(!QString::fromUtf8(error.what()).contains(password));
        }
        QVERIFY(!client.Connected());
        // After a refused login the client counts as not connected, and further calls throw at
        // once instead of working on a half-open session.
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
        // Each ChangeDir was relative to the folder before it, so the two steps add up to one
        // absolute path.
        QCOMPARE(client.CurrentDir(), QStringLiteral("/bak/pc"));
        client.Put(LocalFile("f.txt", "deep"), QStringLiteral("f.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/bak/pc/f.txt"), QByteArray("deep"));
        // A quote in a folder name comes back doubled in the reply.
        client.MakeDir(QStringLiteral("say \"hi\""));
        client.ChangeDir(QStringLiteral("say \"hi\""));
        QCOMPARE(client.CurrentDir(), QStringLiteral("/bak/pc/say \"hi\""));

        // A path with the platform's separators goes out with '/'.
        const QString s = PathSeparator;
        // The leading separator makes the path absolute. The client stands three folders deep at
        // this point, and g.txt must still land directly in /bak.
        client.ChangeDir(s + "bak");
        client.Put(LocalFile("g.txt", "upper"), QStringLiteral("g.txt"));
        QCOMPARE(ReadBytes(server.Home() + "/bak/g.txt"), QByteArray("upper"));
        client.ChangeDir(s + "bak" + s + "pc");
        // The whole path travels in one CWD. The earlier relative steps could not have logged this
        // line.
        QVERIFY(server.Commands().contains(QStringLiteral("CWD /bak/pc")));

        // Refusals are failures of the call, and the connection goes on.
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("missing")));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.MakeDir(QStringLiteral("..")));
        QVERIFY(client.Connected());
        client.Put(LocalFile("h.txt", "still here"), QStringLiteral("h.txt"));
        // The file arrives in /bak/pc, which shows that the refused ChangeDir left the current
        // folder as it was.
        QCOMPARE(ReadBytes(server.Home() + "/bak/pc/h.txt"), QByteArray("still here"));
    }

    // Active first; once the server refuses PORT or never connects, passive for this and every
    // later transfer of the session.
    void dataConnectionModes_data()
    {
        // The expected column holds the data commands of two uploads in a row. The first shows how
        // the client falls back, the second which mode it has remembered.
        QTest::addColumn<QStringList>("refuse");
        QTest::addColumn<QStringList>("mute");
        QTest::addColumn<bool>("portNeverConnects");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("active") << QStringList() << QStringList() << false
                                << QStringList{"PORT", "STOR", "PORT", "STOR"};
        QTest::newRow("PORT refused") << QStringList{"PORT"} << QStringList() << false
                                      << QStringList{"PORT", "EPSV", "STOR", "EPSV", "STOR"};
        // The first upload works its way through PORT, EPSV and PASV. The second starts with PASV
        // straight away, so the refusal of EPSV is remembered too, not only that of PORT.
        QTest::newRow("PORT and EPSV refused")
            << QStringList{"PORT", "EPSV"} << QStringList() << false
            << QStringList{"PORT", "EPSV", "PASV", "STOR", "PASV", "STOR"};
        // The missing connection shows only after STOR has gone out, so that command has to be
        // aborted before it can be sent again in passive mode. In the next row PORT itself gets no
        // answer, and ABOR comes without a STOR before it.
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
        // Only these rows wait for a time-out to expire. The others keep the default, so a slow
        // machine does not push them into the passive fallback.
        if (portNeverConnects || !mute.isEmpty())
            client.TimeoutMs = ShortTimeoutMs;
        client.Connect();
        // The two files differ in size and content, so one stored in place of the other would be
        // noticed.
        const QByteArray first = NoiseBytes(300000, 11);
        const QByteArray second = NoiseBytes(1000, 12);
        client.Put(LocalFile("first.bin", first), QStringLiteral("first.bin"));
        client.Put(LocalFile("second.bin", second), QStringLiteral("second.bin"));
        // In the rows with a fallback this also shows that the abandoned attempt left nothing
        // behind in the stored file.
        QCOMPARE(ReadBytes(server.Home() + "/first.bin"), first);
        QCOMPARE(ReadBytes(server.Home() + "/second.bin"), second);
        QCOMPARE(DataCommands(server.Commands()), expected);
        client.Quit();
    }

    // A line break ends an FTP command, so a name containing one would reach the server as two
    // commands: STOR a, then DELE keep.txt. The client has to refuse such a name before sending
    // it, for CR LF as well as for a lone LF.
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
        // The surviving file alone could also mean that the server refused the deletion; the log
        // shows that the command never arrived.
        QVERIFY(!CommandNames(server.Commands()).contains(QStringLiteral("DELE")));
        QVERIFY(client.Connected());
        // The same local file goes through under a plain name, so the refusal was about the name
        // and did not disturb the session.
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
            // The error has to name the local path, so that the user can tell which file could not
            // be read.
            QVERIFY2(error.Message().contains(missing), qPrintable(error.Message()));
        }
        QVERIFY(client.Connected());
        // The local file must be opened before STOR is sent; otherwise the server could be left
        // with an empty file of that name.
        QVERIFY(!CommandNames(server.Commands()).contains(QStringLiteral("STOR")));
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
            // Host and port belong in the message, since no server reply exists that could explain
            // the failure.
            QVERIFY2(error.Message().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(error.Message()));
            QVERIFY(!error.Message().contains(FtpTestServer::Password));
        }
        QVERIFY(!client.Connected());
        // A client that never got a connection throws on Put just as one that lost it.
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Put(LocalFile("x.txt", "x"), QStringLiteral("x.txt")));
        client.Quit();  // nothing to close
    }

    // A server that stops answering ends the call with a failure within the time-out, and the
    // connection, whose state is then unknown, is closed.
    void silentServerFailsWithinTimeout_data()
    {
        // The step column names the call that has to fail: connect for Connect itself, the others
        // for the first call after a successful login.
        QTest::addColumn<QStringList>("mute");
        QTest::addColumn<bool>("noTransferReply");
        QTest::addColumn<QString>("step");
        QTest::newRow("never greets") << QStringList() << false << "connect";
        QTest::newRow("silent after the greeting") << QStringList{"USER"} << false << "connect";
        QTest::newRow("silent on CWD") << QStringList{"CWD"} << false << "cwd";
        QTest::newRow("silent on MKD") << QStringList{"MKD"} << false << "mkd";
        // Each fallback may wait for its own time-out here. Five commands at 2000 ms each would
        // come to 10 s, still below the limit of 20000 ms, which is why the test does not compare
        // with a single time-out.
        QTest::newRow("silent on every data command")
            << QStringList{"PORT", "ABOR", "EPSV", "PASV", "STOR"} << false << "put";
        QTest::newRow("silent on STOR") << QStringList{"STOR"} << false << "put";
        // The file data is accepted and only the closing reply is missing. Put must not report
        // success without it.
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
            // Port 0 lets the system pick a free port, which is then read back for the client.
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
            // In a connect row, getting past Connect is already the failure.
            QVERIFY(step != "connect");
            // Leaves the time for the login out of the measurement. In the connect rows this line
            // is not reached, and the clock runs from before Connect.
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
        // A late answer could be taken for the reply to the next command, so the session must not
        // be used further.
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
        // The loss is noticed by the next call that needs an answer. That call throws and marks
        // the client as disconnected; the Put after it has to fail for that reason, and Quit must
        // still return without throwing.
        QVERIFY_THROWS_EXCEPTION(FtpError, client.ChangeDir(QStringLiteral("x")));
        QVERIFY(!client.Connected());
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Put(LocalFile("after.txt", "after"), QStringLiteral("after.txt")));
        client.Quit();
        QVERIFY(!client.Connected());
    }

    // What the restore side needs: sizes, downloads, listings, renames and deletions.
    void filesOnTheServer_data()
    {
        // Both rows run the same checks, so the two listing formats must give the same entries.
        // The second row refuses FEAT as well as MLSD, which leaves LIST.
        QTest::addColumn<QStringList>("refuse");
        QTest::newRow("MLSD listing") << QStringList();
        QTest::newRow("LIST listing") << QStringList{"FEAT", "MLSD"};
    }
    void filesOnTheServer()
    {
        QFETCH(QStringList, refuse);
        FtpTestServer server({.Refuse = refuse});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        // An odd number of bytes, so the last block of the transfer is a partial one for any even
        // block size.
        const QByteArray bytes = NoiseBytes(200001, 21);
        client.Put(LocalFile("up.bin", bytes), QStringLiteral("up.bin"));
        client.MakeDir(QStringLiteral("sub dir"));
        QCOMPARE(client.Size(QStringLiteral("up.bin")), qint64(bytes.size()));

        const QString back = local.filePath(QStringLiteral("back.bin"));
        client.Get(QStringLiteral("up.bin"), back);
        QCOMPARE(ReadBytes(back), bytes);

        QList<FtpListEntry> entries = client.List();
        // The order of a listing is up to the server. Sorted by name, "sub dir" comes before
        // "up.bin", which the indexes below rely on.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].Name, QStringLiteral("sub dir"));
        QVERIFY(entries[0].Folder);
        QCOMPARE(entries[1].Name, QStringLiteral("up.bin"));
        QVERIFY(!entries[1].Folder);
        QCOMPARE(entries[1].Size, qint64(bytes.size()));
        // The age is positive for a time in the past. Up to two minutes ahead and just under a day
        // old are accepted, so the exact time is not tested, but a date placed in the wrong year
        // is caught.
        const qint64 age = entries[1].Modified.secsTo(QDateTime::currentDateTimeUtc());
        QVERIFY2(age > -120 && age < 24 * 3600, qPrintable(entries[1].Modified.toString(Qt::ISODate)));
        // An empty folder gives no entries at all, so lines for the folder itself or its parent
        // must not come through.
        QCOMPARE(client.List(QStringLiteral("sub dir")).size(), 0);
        // With FEAT refused, the client has to go to LIST without even trying MLSD.
        QCOMPARE(CommandNames(server.Commands()).contains(QStringLiteral("MLSD")), refuse.isEmpty());

        // The new name lies in another folder, so Rename also serves as a move.
        client.Rename(QStringLiteral("up.bin"), QStringLiteral("sub dir/moved.bin"));
        QCOMPARE(ReadBytes(server.Home() + "/sub dir/moved.bin"), bytes);
        client.Delete(QStringLiteral("sub dir/moved.bin"));
        QVERIFY(!QFile::exists(server.Home() + "/sub dir/moved.bin"));

        // Failures are the call's; a failed download leaves no local file behind.
        const QString missing = local.filePath(QStringLiteral("missing.bin"));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Get(QStringLiteral("no such file"), missing));
        QVERIFY(!QFile::exists(missing));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Size(QStringLiteral("no such file")));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Rename(QStringLiteral("no such file"), QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Delete(QStringLiteral("no such file")));
        QVERIFY(client.Connected());
    }

    // The strongest checksum the server offers, in whichever command it offers it.
    void checksums_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("algorithm");
        // Each row offers commands and names the algorithm that must win. In the XSHA1 row the
        // weaker XMD5 is listed first, so the order of the offer must not decide. An empty
        // algorithm stands for no result.
        QTest::newRow("HASH") << QStringList{"HASH", "XMD5"} << "SHA-256";
        QTest::newRow("XSHA256") << QStringList{"XSHA256", "XCRC"} << "SHA-256";
        QTest::newRow("XSHA1 over XMD5") << QStringList{"XMD5", "XSHA1"} << "SHA-1";
        QTest::newRow("XMD5") << QStringList{"XMD5"} << "MD5";
        QTest::newRow("XCRC") << QStringList{"XCRC"} << "CRC32";
        QTest::newRow("none") << QStringList() << "";
    }
    void checksums()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, algorithm);
        FtpTestServer server({.Hash = offered});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QByteArray bytes = NoiseBytes(70000, 31);
        // Written straight into the server's folder, so no upload is involved; the blank in the
        // name has to survive the command.
        QVERIFY(WriteBytes(server.Home() + "/sum me.bin", bytes));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        const std::optional<FtpHash> hash = client.Hash(QStringLiteral("sum me.bin"));
        if (algorithm.isEmpty()) {
            // A server without a checksum command is not an error: Hash returns an empty optional.
            // A missing file, by contrast, throws, as the last check shows.
            QVERIFY(!hash);
            return;
        }
        QVERIFY(hash);
        QCOMPARE(hash->Algorithm, algorithm);
        QString expected;
        // The expected value is computed here from the same bytes, as lower-case hex. A CRC is
        // padded to eight digits, so 0x1a2b would have to arrive as 00001a2b.
        if (algorithm == "SHA-256")
            expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        else if (algorithm == "SHA-1")
            expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
        else if (algorithm == "MD5")
            expected = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        else
            expected = QStringLiteral("%1").arg(Crc32(bytes), 8, 16, QChar(u'0'));
        QCOMPARE(hash->Hex, expected);
        QVERIFY_THROWS_EXCEPTION(FtpError, client.Hash(QStringLiteral("no such file")));
    }

    // A watch that says stop ends the transfer at the next block; the connection goes on.
    void stoppedTransfers()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        // At 4194304 bytes the file is far larger than the limit of 100000, so the stop falls well
        // before the end.
        const QByteArray bytes = NoiseBytes(4 * 1024 * 1024, 41);
        StopAfter upload(100000);
        QVERIFY_THROWS_EXCEPTION(TransferStopped, client.Put(LocalFile("big.bin", bytes), QStringLiteral("big.bin"), &upload));
        // The watch saw less than the whole file, so the transfer really ended early and was not
        // merely reported as stopped at the end.
        QVERIFY(upload.seen < bytes.size());
        QVERIFY(QFileInfo(server.Home() + "/big.bin").size() < bytes.size());
        QVERIFY(client.Connected());

        QVERIFY(WriteBytes(server.Home() + "/whole.bin", bytes));
        const QString back = local.filePath(QStringLiteral("stopped.bin"));
        StopAfter download(100000);
        QVERIFY_THROWS_EXCEPTION(TransferStopped, client.Get(QStringLiteral("whole.bin"), back, &download));
        // A stopped download removes its partial local file, so nobody can take it for a complete
        // one.
        QVERIFY(!QFile::exists(back));
        QVERIFY(client.Connected());

        // A watch whose limit is never reached must not change the transfer. The total of exactly
        // 5 afterwards shows that each byte of "small" was reported once.
        StopAfter never(std::numeric_limits<qint64>::max());
        client.Put(LocalFile("small.bin", "small"), QStringLiteral("small.bin"), &never);
        QCOMPARE(ReadBytes(server.Home() + "/small.bin"), QByteArray("small"));
        QCOMPARE(never.seen, qint64(5));
    }

    // Names travel as their exact bytes, also those that are not UTF-8, and come back so.
    void byteExactNames()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        // The bytes 0xE9 and 0xFF do not form valid UTF-8 here, so a plain conversion to QString
        // and back would lose them. PathFromBytes has to keep them recoverable.
        const QByteArray name = "caf\xe9 \xff.txt";
        const QString text = PathFromBytes(name);
        client.Put(LocalFile("latin.txt", "latin"), text);
        const QByteArray remote = PathBytes(server.Home()) + '/' + name;
        // Opened by its raw bytes through the system call, so no conversion of file names by Qt
        // takes part in the check.
        const int fd = ::open(remote.constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        ::close(fd);
        // The upload is the only file in this server's folder, so the first entry must be it.
        QCOMPARE(client.List().first().Name, text);
        QCOMPARE(client.Size(text), qint64(5));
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
        // The server's log covers both sessions, so two USER commands prove a second login.
        QCOMPARE(CommandNames(server.Commands()).count(QStringLiteral("USER")), 2);
    }
};

QTEST_GUILESS_MAIN(FtpClientTest)
#include "test_ftpclient.moc"
