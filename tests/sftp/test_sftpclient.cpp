// SftpClient against a real OpenSSH server on 127.0.0.1: transfers byte for byte, logins, host
// keys, and what a stop or a dying server leaves on the server.
#include "sftp/SftpClient.h"
#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts bytes and says stop (or runs an action) once a given number has passed.
class CountingWatch : public TransferWatch {
public:
    // Running total over every Continue() call. It is never reset, so each transfer gets a watch
    // of its own.
    qint64 Bytes = 0;
    // A negative value means no limit: the watch then only counts.
    qint64 StopAfter = -1;
    // When set, it runs at the limit and the transfer goes on; when empty, the limit stops the
    // transfer.
    std::function<void()> AtLimit;
    // bytes is what passed since the last call, not a total. Reaching the limit exactly counts:
    // with StopAfter at 1048576, a total of 1048576 is no longer below it, and Continue() returns
    // false or runs the action.
    bool Continue(qint64 bytes) override
    {
        Bytes += bytes;
        if (StopAfter < 0 || Bytes < StopAfter)
            return true;
        if (!AtLimit)
            return false;
        // An action instead of a stop: run once, then the transfer goes on.
        AtLimit();
        // Turns the limit off, so the next call returns at the first check and the action cannot
        // run a second time.
        StopAfter = -1;
        return true;
    }
};

// Large and mostly empty, with noise at every MiB: pieces that arrive in the wrong place show.
QByteArray SparseBytes(qint64 size)
{
    QByteArray bytes(size, '\0');
    // Each block is 4096 to 12014 bytes long, far less than the 1 MiB step, so blocks never
    // overlap. At offset 1048576 the length is 4096 + 3268 = 7364. The offset is also the seed, so
    // blocks differ in content as well as length, and qMin cuts a block that would run past the
    // end.
    for (qint64 at = 0; at < size; at += 1024 * 1024) {
        const QByteArray noise = NoiseBytes(qMin<qint64>(4096 + at % 7919, size - at), quint32(at));
        memcpy(bytes.data() + at, noise.constData(), size_t(noise.size()));
    }
    return bytes;
}

int CountOf(const QString& text, const QString& what)
{
    return int(text.count(what));
}

}  // namespace

// All test functions share one sshd, its home folder and the local folder, and Qt Test runs them
// in the order they are declared. Files and host keys that one test changes stay changed for the
// next; only known_hosts is written afresh each time, by init().
class TestSftpClient : public QObject {
    Q_OBJECT

    SshTestServer server;
    QTemporaryDir local;   // the client's ~/.ssh and local files

    QString SshFolder() const { return local.filePath(QStringLiteral("ssh")); }
    QString KnownHosts() const { return SshFolder() + QStringLiteral("/known_hosts"); }

    // Replaces the whole file. An empty line leaves just a newline, which means no host is known.
    // A failed QVERIFY here marks the test as failed but returns only from this helper.
    void WriteKnownHosts(const QString& line)
    {
        QVERIFY(WriteBytes(KnownHosts(), line.toUtf8() + '\n'));
    }
    // Reads port and key from the server at each call, so after a restart it describes the new
    // state. The brackets with a port are how OpenSSH writes a host that is not on port 22.
    QString KnownLine() const
    {
        return QStringLiteral("[127.0.0.1]:%1 %2").arg(server.Port()).arg(server.HostKeyLine());
    }

    // A client that knows the server's key and logs in with the authorized key file, no agent.
    void Prepare(SftpClient& client)
    {
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = server.Port();
        client.SshFolder = SshFolder();
        client.KeyFile = server.ClientKey();
        // With the agent off, a login cannot succeed through a key that happens to sit in an agent
        // on the machine running the tests.
        client.UseAgent = false;
    }

    // Returns an empty text on success, so QCOMPARE against QString() prints the client's message
    // and the end of the sshd log when a login fails. Tests that look into the exception itself
    // call client.Connect() directly.
    QString Connect(SftpClient& client)
    {
        try {
            client.Connect();
        } catch (const SftpError& error) {
            // The server's side of the story, for a failure that was not expected.
            return error.Message() + QStringLiteral("\nsshd said:\n") + server.Log().right(2000);
        }
        return QString();
    }

    // A name used before is overwritten, because WriteBytes truncates.
    QString LocalFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = local.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }

    // The names start with a dot, so QDir::Hidden is needed: without it the list would be empty
    // even with leftovers in the folder, and the checks would prove nothing.
    QStringList Temporaries(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral(".ferrilo-*")}, QDir::Files | QDir::Hidden);
    }

private slots:
    // Runs once before all tests. If a check fails here, Qt Test skips every test function.
    void initTestCase()
    {
        QVERIFY(local.isValid());
        QVERIFY(QDir().mkpath(SshFolder()));
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    }

    // Runs before each test function and undoes what the last one did to known_hosts. KnownLine()
    // is built anew, so it also fits a host key that an earlier test replaced.
    void init()
    {
        WriteKnownHosts(KnownLine());
    }

    void roundTripByteForByte()
    {
        SftpClient client;
        Prepare(client);
        QCOMPARE(Connect(client), QString());
        // The plain rename of SFTP version 3 refuses a target that exists; this OpenSSH extension
        // renames over it.
        QVERIFY(client.Offers(QStringLiteral("posix-rename@openssh.com")));
        // Canonical paths on both sides, because the temp folder may be reached through a symbolic
        // link and then be spelled in two ways.
        QCOMPARE(QDir(client.HomeFolder()).canonicalPath(), QDir(server.Home()).canonicalPath());
        client.MakeFolders(QStringLiteral("a/b/c"));
        client.MakeFolders(QStringLiteral("a/b/c"));  // there already: nothing to do
        QVERIFY(QFileInfo(server.Home() + QStringLiteral("/a/b/c")).isDir());

        // Three cases: 1048593 bytes, which end just past a MiB; 41955385 bytes, mostly zeros,
        // where a misplaced piece shows; and an empty file, for which both transfers must report 0
        // bytes.
        const QList<QByteArray> contents{NoiseBytes(1024 * 1024 + 17, 1), SparseBytes(40 * 1024 * 1024 + 12345),
                                         QByteArray()};
        int n = 0;
        for (const QByteArray& bytes : contents) {
            const QString name = QStringLiteral("a/b/c/file%1.bin").arg(++n);
            const QString source = LocalFile(QStringLiteral("source%1").arg(n), bytes);
            CountingWatch watch;
            client.Put(source, name, &watch);
            // The watch must hear of each byte exactly once: a higher total would mean a piece was
            // counted twice, a lower one that some were never reported.
            QCOMPARE(watch.Bytes, qint64(bytes.size()));
            QVERIFY(ReadBytes(server.Home() + u'/' + name) == bytes);

            const QString back = local.filePath(QStringLiteral("back%1").arg(n));
            // Get() writes to a descriptor that the test opens and closes. O_EXCL fails when the
            // file exists already, so the bytes compared below can only come from this download.
            const int fd = ::open(QFile::encodeName(back).constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            CountingWatch readWatch;
            QCOMPARE(client.Get(name, fd, &readWatch), qint64(bytes.size()));
            ::close(fd);
            QCOMPARE(readWatch.Bytes, qint64(bytes.size()));
            QVERIFY(ReadBytes(back) == bytes);
        }
        // A second upload replaces the first whole.
        client.Put(LocalFile(QStringLiteral("again"), "new"), QStringLiteral("a/b/c/file1.bin"));
        // Three bytes replace 1048593: nothing of the longer old file may remain behind them.
        QCOMPARE(ReadBytes(server.Home() + QStringLiteral("/a/b/c/file1.bin")), QByteArray("new"));
        QCOMPARE(Temporaries(server.Home() + QStringLiteral("/a/b/c")), QStringList());
    }

    void listingKeepsSizesTimesAndNames()
    {
        SftpClient client;
        Prepare(client);
        QCOMPARE(Connect(client), QString());
        client.MakeFolders(QStringLiteral("list/sub"));
        // The bytes e9 and ff cannot occur like this in UTF-8, so the name survives only if every
        // step keeps raw bytes. The space and the dot also end the hex escapes, which would
        // otherwise take in following hex digits.
        const QString name = PathFromBytes(QByteArray("caf\xe9 \xff.txt"));  // not UTF-8
        const QString source = LocalFile(QStringLiteral("dated"), "twelve bytes");
        const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
        // The time is in nanoseconds: 1614834367 seconds plus 123456789 ns. SFTP version 3 carries
        // whole seconds only, so the checks below expect the time without its fraction.
        SetModificationTime(source, when.toMSecsSinceEpoch() * 1000000 + 123456789);
        client.Put(source, QStringLiteral("list/") + name);

        struct stat status {};
        // lstat gets the raw bytes through PathBytes, since the usual Qt file classes would encode
        // the name their own way.
        QCOMPARE(::lstat(PathBytes(server.Home() + QStringLiteral("/list/") + name).constData(), &status), 0);
        QCOMPARE(qint64(status.st_mtime), when.toSecsSinceEpoch());
        QList<SftpListEntry> entries = client.List(QStringLiteral("list"));
        // A server lists in no fixed order, so the entries are sorted before they are checked by
        // index.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
        // Two entries also show that "." and "..", which OpenSSH lists too, were left out.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].Name, name);
        QCOMPARE(entries[0].Folder, false);
        QCOMPARE(entries[0].Size, qint64(12));
        QCOMPARE(entries[0].Modified, when);
        QCOMPARE(entries[1].Name, QStringLiteral("sub"));
        QCOMPARE(entries[1].Folder, true);
        QVERIFY(client.Stat(QStringLiteral("list/") + name).has_value());
        // Stat() answers a missing name with an empty optional, while List() below throws for a
        // missing folder.
        QVERIFY(!client.Stat(QStringLiteral("list/none")).has_value());

        // The file and the subfolder are both removed, so the empty listing shows that each call
        // took effect.
        client.Remove(QStringLiteral("list/") + name);
        client.RemoveFolder(QStringLiteral("list/sub"));
        QCOMPARE(client.List(QStringLiteral("list")).size(), 0);
        try {
            client.List(QStringLiteral("no/such/folder"));
            // QFAIL records the failure and returns from the test, so this line is reached only
            // when List() did not throw.
            QFAIL("a missing folder was listed");
        } catch (const SftpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("no/such/folder")), qPrintable(error.Message()));
        }
        QVERIFY(WriteBytes(server.Home() + QStringLiteral("/plain"), "x"));
        try {
            client.MakeFolders(QStringLiteral("plain/inside"));
            QFAIL("a folder was made through a file");
        } catch (const SftpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("a file of that name")), qPrintable(error.Message()));
        }
        // Errors about single paths must not cost the connection.
        QVERIFY(client.Connected());
    }

    // The steps build on each other: known_hosts stays empty until the hashed entry is tried, and
    // the first client is refused, then asked, then pinned. The last step gives the server a new
    // key, which stays for the tests that follow.
    void hostKeys()
    {
        const QString fingerprint = server.HostFingerprint();
        QVERIFY(fingerprint.startsWith(QStringLiteral("SHA256:")));

        // Unknown and not pinned: refused, the fingerprint named as ssh-keygen prints it.
        WriteKnownHosts(QString());
        SftpClient client;
        Prepare(client);
        try {
            client.Connect();
            QFAIL("an unknown host was accepted");
        } catch (const SftpHostKeyRefused& refused) {
            // Changed is false for a host nothing is known about, and true when the key
            // contradicts a pin or a known_hosts entry, as the later cases check.
            QVERIFY(!refused.Changed);
            QCOMPARE(refused.Key.Fingerprint, fingerprint);
            QVERIFY2(refused.Message().contains(fingerprint), qPrintable(refused.Message()));
        }
        QVERIFY(!client.Connected());

        // The question: no refuses, yes pins.
        int asked = 0;
        client.TrustQuestion = [&](const SftpHostKey& key) {
            ++asked;
            // The first Connect() makes asked 1, so the answer is no; the second makes it 2, so it
            // is yes. Asking twice within one attempt would let the first one in and fail the
            // test.
            return key.Fingerprint == fingerprint && key.Type == QStringLiteral("ssh-ed25519") && asked == 2;
        };
        QVERIFY(!Connect(client).isEmpty());
        QCOMPARE(Connect(client), QString());
        // The yes has stored the accepted fingerprint in the client.
        QCOMPARE(client.PinnedHostKey, fingerprint);

        // Pinned: accepted without known_hosts or a question (and with padding pasted along).
        SftpClient pinned;
        Prepare(pinned);
        // A SHA-256 hash is 32 bytes, which base64 writes as 43 characters and one "=". ssh-keygen
        // leaves the "=" off, yet a pin with it, or with a space in front, must still match.
        pinned.PinnedHostKey = u' ' + fingerprint + QStringLiteral("=");
        QCOMPARE(Connect(pinned), QString());

        // Hashed known_hosts entries count.
        WriteKnownHosts(KnownLine());
        QString error;
        QVERIFY2(RunTool(QStringLiteral("ssh-keygen"), {"-H", "-f", KnownHosts()}, &error), qPrintable(error));
        // Makes sure the address is really gone from the file; otherwise the login below could
        // match a plain entry.
        QVERIFY(!ReadBytes(KnownHosts()).contains("127.0.0.1"));
        // This client has neither a pin nor a question, so only the hashed entry can let it in.
        SftpClient hashed;
        Prepare(hashed);
        QCOMPARE(Connect(hashed), QString());

        // The server's key changes: a pin of the old one refuses it whatever the question would
        // say, with both fingerprints named.
        WriteKnownHosts(QString());
        // sshd loads its host key when it starts, so a new key needs a restart.
        server.Stop();
        QVERIFY(server.NewHostKey());
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString fresh = server.HostFingerprint();
        QVERIFY(fresh != fingerprint);
        SftpClient changed;
        Prepare(changed);
        // Would accept any key. If the client asked it despite the pin, the connection would
        // succeed and QFAIL would report it.
        changed.TrustQuestion = [](const SftpHostKey&) { return true; };
        changed.PinnedHostKey = fingerprint;
        try {
            changed.Connect();
            QFAIL("a host key other than the pinned one was accepted");
        } catch (const SftpHostKeyRefused& refused) {
            QVERIFY(refused.Changed);
            QVERIFY2(refused.Message().contains(fingerprint) && refused.Message().contains(fresh),
                     qPrintable(refused.Message()));
        }
    }

    void changedKeyInKnownHosts()
    {
        // Taken before the restart, because KnownLine() reads the server's present state. Only the
        // part after its first space, the key type and key, is used again below.
        const QString oldLine = KnownLine();
        const QString oldFingerprint = server.HostFingerprint();
        server.Stop();
        QVERIFY(server.NewHostKey());
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString fresh = server.HostFingerprint();
        // The old key under the new port: what known_hosts would hold after the key was replaced.
        WriteKnownHosts(QStringLiteral("[127.0.0.1]:%1 %2").arg(server.Port()).arg(oldLine.section(u' ', 1)));
        SftpClient client;
        Prepare(client);
        // The answer is yes and the pin names the right key, so a refusal can come only from the
        // old entry in known_hosts.
        client.TrustQuestion = [](const SftpHostKey&) { return true; };
        client.PinnedHostKey = fresh;  // a pin does not overrule known_hosts
        try {
            client.Connect();
            QFAIL("a changed host key was accepted");
        } catch (const SftpHostKeyRefused& refused) {
            QVERIFY(refused.Changed);
            QVERIFY2(refused.Message().contains(oldFingerprint) && refused.Message().contains(fresh),
                     qPrintable(refused.Message()));
        }
    }

    void keysFromAgentAndFiles()
    {
        // The agent alone: no key files anywhere.
        SshTestAgent agent;
        QVERIFY2(agent.Start(), qPrintable(agent.ErrorText()));
        QVERIFY2(agent.Add(server.ClientKey()), qPrintable(agent.ErrorText()));
        SftpClient byAgent;
        Prepare(byAgent);
        // No key file is named and the ssh folder holds no keys yet, so the login must come from
        // the agent.
        byAgent.KeyFile.clear();
        byAgent.UseAgent = true;
        byAgent.AgentSocket = agent.Socket();
        QCOMPARE(Connect(byAgent), QString());

        // The default key files of the ssh folder.
        QVERIFY(QFile::copy(server.ClientKey(), SshFolder() + QStringLiteral("/id_ed25519")));
        QVERIFY(QFile::copy(server.ClientKey() + QStringLiteral(".pub"), SshFolder() + QStringLiteral("/id_ed25519.pub")));
        SftpClient byFile;
        Prepare(byFile);
        byFile.KeyFile.clear();
        QCOMPARE(Connect(byFile), QString());
        // Removed again, since an accepted default key could hide whether the logins below really
        // used the locked key.
        QFile::remove(SshFolder() + QStringLiteral("/id_ed25519"));
        QFile::remove(SshFolder() + QStringLiteral("/id_ed25519.pub"));

        // A key with a passphrase: given when asked, never asked for when there is no one to ask.
        const QString locked = local.filePath(QStringLiteral("locked_key"));
        QString error;
        QVERIFY2(MakeKeyPair(locked, QStringLiteral("Pp-4711 secret"), &error), qPrintable(error));
        QFile authorized(server.Folder() + QStringLiteral("/authorized_keys"));
        // Appending keeps the first client key authorized. sshd reads this file at each login, so
        // no restart is needed.
        QVERIFY(authorized.open(QIODevice::Append));
        authorized.write(ReadBytes(locked + QStringLiteral(".pub")));
        authorized.close();
        SftpClient unattended;
        Prepare(unattended);
        unattended.KeyFile = locked;
        const QString refused = Connect(unattended);
        QVERIFY2(refused.contains(locked) && refused.contains(QStringLiteral("passphrase")), qPrintable(refused));
        // The text includes the end of the sshd log, so the passphrase must show up neither there
        // nor in the client's message.
        QVERIFY(!refused.contains(QStringLiteral("Pp-4711")));
        SftpClient asked;
        Prepare(asked);
        asked.KeyFile = locked;
        QStringList prompts;
        asked.SecretQuestion = [&](const QString& prompt) -> std::optional<QString> {
            prompts << prompt;
            return QStringLiteral("Pp-4711 secret");
        };
        QCOMPARE(Connect(asked), QString());
        // One prompt for one login: a second would mean the key was unlocked twice.
        QCOMPARE(prompts.size(), 1);
        QVERIFY(prompts[0].contains(locked));
    }

    void wrongKeyRefusedOnce()
    {
        const QString stranger = local.filePath(QStringLiteral("stranger_key"));
        QString error;
        QVERIFY2(MakeKeyPair(stranger, QString(), &error), qPrintable(error));
        SshTestAgent agent;
        QVERIFY2(agent.Start(), qPrintable(agent.ErrorText()));
        QVERIFY2(agent.Add(stranger), qPrintable(agent.ErrorText()));

        SftpClient client;
        Prepare(client);
        client.KeyFile = stranger;
        client.UseAgent = true;
        client.AgentSocket = agent.Socket();
        // The log also holds connections of earlier tests, so only the difference counts.
        const int connectionsBefore = CountOf(server.Log(), QStringLiteral("Connection from 127.0.0.1"));
        try {
            client.Connect();
            QFAIL("a key the server does not know was accepted");
        } catch (const SftpLoginRefused& refused) {
            const QString text = refused.Message();
            // The message must name both places the refused key came from, the file and the
            // agent's socket.
            QVERIFY2(text.contains(stranger) && text.contains(agent.Socket()), qPrintable(text));
        }
        QVERIFY(!client.Connected());
        QTest::qWait(200);  // sshd logs the connection after it ends
        // Exactly one more connection than before: a refused login must not be tried again by
        // itself.
        QCOMPARE(CountOf(server.Log(), QStringLiteral("Connection from 127.0.0.1")), connectionsBefore + 1);
    }

    void stopInsideTransfers()
    {
        SftpClient client;
        Prepare(client);
        QCOMPARE(Connect(client), QString());
        QVERIFY(WriteBytes(server.Home() + QStringLiteral("/kept.bin"), "the previous backup"));
        const QByteArray big = NoiseBytes(16 * 1024 * 1024, 7);
        const QString source = LocalFile(QStringLiteral("big"), big);

        CountingWatch watch;
        // No AtLimit is set, so Continue() returns false once 1 MiB of the 16 MiB has passed, and
        // Put() must throw.
        watch.StopAfter = 1024 * 1024;
        QVERIFY_THROWS_EXCEPTION(TransferStopped, client.Put(source, QStringLiteral("kept.bin"), &watch));
        QVERIFY(watch.Bytes < 2 * 1024 * 1024);  // within a buffer of the stop
        // A stopped upload must leave the old file as it was, and no temporary file beside it.
        QCOMPARE(ReadBytes(server.Home() + QStringLiteral("/kept.bin")), QByteArray("the previous backup"));
        QCOMPARE(Temporaries(server.Home()), QStringList());

        // The connection goes on serving; a stopped download is as short.
        QVERIFY(client.Connected());
        client.Put(source, QStringLiteral("big.bin"));
        const QString back = local.filePath(QStringLiteral("stopped-back"));
        const int fd = ::open(QFile::encodeName(back).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        CountingWatch readWatch;
        readWatch.StopAfter = 1024 * 1024;
        QVERIFY_THROWS_EXCEPTION(TransferStopped, client.Get(QStringLiteral("big.bin"), fd, &readWatch));
        ::close(fd);
        QVERIFY(readWatch.Bytes < 2 * 1024 * 1024);
        QVERIFY(client.Connected());
        // A new request after the stopped download: answers still due for the download must not be
        // taken for the answer to this one.
        QCOMPARE(client.Stat(QStringLiteral("big.bin"))->Size, qint64(big.size()));
    }

    void hungServerTimesOut()
    {
        SftpClient client;
        Prepare(client);
        // Short, so that the test ends soon; the error text is expected to name this value.
        client.TimeoutMs = 1500;
        QCOMPARE(Connect(client), QString());
        const QString source = LocalFile(QStringLiteral("hung"), NoiseBytes(16 * 1024 * 1024, 11));
        CountingWatch watch;
        watch.StopAfter = 1024 * 1024;
        // From 1 MiB on the server stays connected but answers nothing, and the upload goes on
        // into the silence until the time-out.
        watch.AtLimit = [&] { server.PauseConnections(true); };
        QElapsedTimer timer;
        timer.start();
        try {
            client.Put(source, QStringLiteral("hung.bin"), &watch);
            QFAIL("an upload to a server that does not answer ended well");
        } catch (const SftpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("1500 ms")), qPrintable(error.Message()));
        }
        server.PauseConnections(false);
        // Ends on the time-out, not on the server's own: well under a minute.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        // Unlike a stop, a time-out ends the connection, even though the server is running again
        // by now.
        QVERIFY(!client.Connected());
    }

    void serverDiesMidUpload()
    {
        SftpClient client;
        Prepare(client);
        QCOMPARE(Connect(client), QString());
        QVERIFY(WriteBytes(server.Home() + QStringLiteral("/whole.bin"), "the previous backup"));
        const QString source = LocalFile(QStringLiteral("dying"), NoiseBytes(32 * 1024 * 1024, 9));
        CountingWatch watch;
        watch.StopAfter = 4 * 1024 * 1024;
        // Breaks the connection with 4 of 32 MiB passed. The server still takes new connections,
        // as the Connect() further down needs no restart.
        watch.AtLimit = [&] { server.KillConnections(); };
        try {
            client.Put(source, QStringLiteral("whole.bin"), &watch);
            QFAIL("an upload went on after the server died");
        } catch (const SftpError& error) {
            QVERIFY2(error.Message().contains(QStringLiteral("127.0.0.1")), qPrintable(error.Message()));
        }
        QVERIFY(!client.Connected());
        // The broken upload must not have touched the file under its final name.
        QCOMPARE(ReadBytes(server.Home() + QStringLiteral("/whole.bin")), QByteArray("the previous backup"));
        // The next connection works, and the upload then takes the name whole.
        QCOMPARE(Connect(client), QString());
        client.Put(source, QStringLiteral("whole.bin"));
        QCOMPARE(ReadBytes(server.Home() + QStringLiteral("/whole.bin")), ReadBytes(source));
    }
};

// Makes a main() with a QCoreApplication, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSftpClient)
#include "test_sftpclient.moc"
