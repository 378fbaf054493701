// SftpTarget against a real OpenSSH server on 127.0.0.1: what the store adds to its client (how
// refusals reach a run, what a trusted host key pins, where the base lies, how a killed upload's
// leftovers are found again). What every store must do is the contract table's.
#include "targets/SftpTarget.h"

#include "platform/FileServices.h"
#include "platform/RunRecord.h"
#include "sets/FRSetDataUnit.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A job's record as the engine keeps it, reduced to what an upload asks of it.
class UploadRecord : public RunRecord {
public:
    QByteArray Tag = "t1234";
    QStringList Folders;
    int Count = 0;
    const QByteArray& TempTag() const override { return Tag; }
    void WillWriteIn(const QString&) override {}
    QString PrivateTempFolder(const QString&, const QString&) override { return QString(); }
    bool IsOwnTemporary(const QString&) const override { return false; }
    void WillUploadIn(const QString& folder) override
    {
        if (!Folders.contains(folder))
            Folders << folder;
    }
    QString UploadName() override { return QStringLiteral(".ferrilo-%1-u%2.tmp").arg(QString::fromLatin1(Tag)).arg(Count++); }
};

// Runs an action once a given number of bytes has passed.
class ActionWatch : public TransferWatch {
public:
    qint64 Bytes = 0;
    qint64 At = 0;
    std::function<void()> Action;
    bool Continue(qint64 bytes) override
    {
        Bytes += bytes;
        if (Action && Bytes >= At)
            std::exchange(Action, nullptr)();
        return true;
    }
};

enum class Pin { None, Right, Wrong };
enum class Ask { Nobody, Yes, No };

}  // namespace

Q_DECLARE_METATYPE(Pin)
Q_DECLARE_METATYPE(Ask)
Q_DECLARE_METATYPE(std::optional<TargetFault>)

class TestSftpTarget : public QObject {
    Q_OBJECT

    SshTestServer server;
    QTemporaryDir home;  // the user's home of these tests: ~/.ssh is in it

    QString KnownHosts() const { return home.filePath(QStringLiteral(".ssh/known_hosts")); }
    QString KnownLine(const QString& keyLine) const
    {
        return QStringLiteral("[127.0.0.1]:%1 %2\n").arg(server.Port()).arg(keyLine);
    }

    // A set whose target is path on the test server, logging in with the authorized key file.
    SetData Set(const QString& path) const
    {
        SetData set = SetData::NewSet();
        set.TargetPath = QStringLiteral("sftp://127.0.0.1:%1/%2").arg(server.Port()).arg(path);
        set.SftpKey = server.ClientKey();
        return set;
    }

    // Opens target; the fault it raised, or nothing. message gets the error's text.
    static std::optional<TargetFault> Opened(Target& target, QString* message = nullptr)
    {
        try {
            target.Open();
        } catch (const TargetError& error) {
            if (message)
                *message = error.Message();
            return error.Fault;
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".ssh"))));
        // The store reads ~/.ssh and the agent as ssh does: here the test's own, and no agent.
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    }

    void init()
    {
        QVERIFY(WriteBytes(KnownHosts(), KnownLine(server.HostKeyLine()).toUtf8()));
    }

    // Host keys: what is refused (and how a run learns of it), what is asked, what a Yes pins.
    void hostKeys_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<Pin>("pin");
        QTest::addColumn<Ask>("ask");
        QTest::addColumn<std::optional<TargetFault>>("fault");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("pinsIt");
        const std::optional<TargetFault> opens;
        const std::optional<TargetFault> refused = TargetFault::PeerRefused;
        QTest::newRow("known_hosts knows it") << true << Pin::None << Ask::Nobody << opens << false << false;
        QTest::newRow("unknown, unattended") << false << Pin::None << Ask::Nobody << refused << false << false;
        QTest::newRow("unknown, Yes pins it") << false << Pin::None << Ask::Yes << opens << true << true;
        QTest::newRow("unknown, No") << false << Pin::None << Ask::No << refused << true << false;
        QTest::newRow("pinned") << false << Pin::Right << Ask::Nobody << opens << false << false;
        QTest::newRow("another pin, never asked") << false << Pin::Wrong << Ask::Yes << refused << false << false;
        QTest::newRow("known_hosts right, another pin") << true << Pin::Wrong << Ask::Yes << refused << false << false;
    }
    void hostKeys()
    {
        QFETCH(bool, known);
        QFETCH(Pin, pin);
        QFETCH(Ask, ask);
        QFETCH(std::optional<TargetFault>, fault);
        QFETCH(bool, asked);
        QFETCH(bool, pinsIt);
        const QString wrongPin = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        QVERIFY(WriteBytes(KnownHosts(), known ? KnownLine(server.HostKeyLine()).toUtf8() : QByteArray()));
        SetData set = Set(QStringLiteral("keys"));
        set.SftpHostKey = pin == Pin::Right ? server.HostFingerprint() : pin == Pin::Wrong ? wrongPin : QString();
        SftpTarget target(set);
        std::optional<PeerProof> shown;
        if (ask != Ask::Nobody)
            target.Question = [&](const PeerProof& proof) {
                shown = proof;
                return ask == Ask::Yes;
            };
        QString message;
        QCOMPARE(Opened(target, &message), fault);
        QCOMPARE(shown.has_value(), asked);
        if (shown) {
            QCOMPARE(shown->Kind, QStringLiteral("host key"));
            QCOMPARE(shown->Host, QStringLiteral("127.0.0.1:%1").arg(server.Port()));
            QCOMPARE(shown->Type, QStringLiteral("ssh-ed25519"));
            QCOMPARE(shown->Fingerprint, server.HostFingerprint());
        }
        // A refusal names the key the server showed, and a changed one the pin as well.
        if (fault)
            QVERIFY2(message.contains(server.HostFingerprint()), qPrintable(message));
        if (pin == Pin::Wrong)
            QVERIFY2(message.contains(wrongPin), qPrintable(message));
        if (!fault)
            QCOMPARE(target.Peer()->Fingerprint, server.HostFingerprint());
        SetData after = set;
        target.PinTo(after);
        QCOMPARE(after.SftpHostKey, pinsIt ? server.HostFingerprint() : set.SftpHostKey);
    }

    // A key the server does not take: the login fault, one line naming what was tried, and no
    // password asked for when there is nobody to ask.
    void loginRefusedSaysWhatWasTried()
    {
        QTemporaryDir keys;
        QString error;
        QVERIFY2(MakeKeyPair(keys.filePath(QStringLiteral("stranger")), QString(), &error), qPrintable(error));
        SetData set = Set(QStringLiteral("keys"));
        set.SftpKey = keys.filePath(QStringLiteral("stranger"));
        SftpTarget target(set);
        QString message;
        QCOMPARE(Opened(target, &message), std::optional<TargetFault>(TargetFault::LoginRefused));
        QVERIFY2(message.contains(set.SftpKey + QStringLiteral(" (refused)")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("no agent")), qPrintable(message));
        QVERIFY(!message.contains(u'\n'));
    }

    // The base: below the login folder, or from the root with "//"; a folder that is not there
    // lists as empty; a text that cannot be split says how one is written and never opens.
    void baseFolders()
    {
        const QByteArray bytes = NoiseBytes(70000, 3);
        const QString source = home.filePath(QStringLiteral("source.bin"));
        QVERIFY(WriteBytes(source, bytes));
        QTemporaryDir absolute;
        for (const QString& path : {QStringLiteral("rel/base"), u'/' + absolute.path() + QStringLiteral("/abs")}) {
            SftpTarget target(Set(path));
            QCOMPARE(Opened(target), std::optional<TargetFault>());
            QVERIFY(target.List(QString(), true).empty());
            target.PutFile(source, QStringLiteral("a/b.bin"), false, nullptr);
            const QString landed = (path.startsWith(u'/') ? path : server.Home() + u'/' + path) + QStringLiteral("/a/b.bin");
            QCOMPARE(ReadBytes(landed), bytes);
            const std::vector<TargetEntry> listed = target.List(QString(), true);
            QCOMPARE(listed.size(), size_t(2));
            QCOMPARE(listed[0].Path, QStringLiteral("a"));
            QVERIFY(listed[0].Folder);
            QCOMPARE(listed[1].Path, QStringLiteral("a/b.bin"));
            QCOMPARE(listed[1].Size, qint64(bytes.size()));
            // Whole seconds of the source's time: what Newer compares.
            QCOMPARE(*listed[1].Modified / 1000000000, QFileInfo(source).lastModified().toSecsSinceEpoch());
        }
        SetData withPassword = Set(QString());
        withPassword.TargetPath = QStringLiteral("sftp://me:secret@127.0.0.1:%1/x").arg(server.Port());
        SftpTarget refused(withPassword);
        QString message;
        QCOMPARE(Opened(refused, &message), std::optional<TargetFault>(TargetFault::Unreachable));
        QVERIFY(!message.contains(QStringLiteral("secret")) && !refused.Shown().contains(QStringLiteral("secret")));
    }

    // A connection killed mid-upload: the run learns the target is gone, the old file stays whole,
    // and the job's temporary name, recorded with its folder, is removed by the next connection.
    void killedUploadLeavesOldFileAndFindableLeftover()
    {
        const QString base = QStringLiteral("killed");
        const QString remoteFile = server.Home() + QStringLiteral("/killed/f.bin");
        const QByteArray old = NoiseBytes(1000, 1);
        QVERIFY(QDir().mkpath(server.Home() + QStringLiteral("/killed")));
        QVERIFY(WriteBytes(remoteFile, old));
        const QString source = home.filePath(QStringLiteral("big.bin"));
        QVERIFY(WriteBytes(source, NoiseBytes(24 * 1024 * 1024, 2)));

        UploadRecord record;
        {
            SftpTarget target(Set(base));
            target.Record = &record;
            QCOMPARE(Opened(target), std::optional<TargetFault>());
            ActionWatch watch;
            watch.At = 4 * 1024 * 1024;
            watch.Action = [&] { server.KillConnections(); };
            try {
                target.PutFile(source, QStringLiteral("f.bin"), false, &watch);
                QFAIL("the upload went on after its connection was killed");
            } catch (const TargetError& error) {
                QCOMPARE(error.Fault, TargetFault::Unreachable);
            }
        }
        QCOMPARE(ReadBytes(remoteFile), old);
        QCOMPARE(record.Folders, QStringList{QDir(server.Home()).canonicalPath() + QStringLiteral("/killed")});
        const QStringList left = QDir(server.Home() + QStringLiteral("/killed"))
                                     .entryList({QStringLiteral(".ferrilo-t1234-*.tmp")}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QStringLiteral(".ferrilo-t1234-u0.tmp")});

        SftpTarget next(Set(base));
        QCOMPARE(Opened(next), std::optional<TargetFault>());
        QCOMPARE(next.RemoveLeftovers(record.Folders[0], "t9999"), 0);
        QCOMPARE(next.RemoveLeftovers(record.Folders[0], record.Tag), 1);
        QCOMPARE(QDir(server.Home() + QStringLiteral("/killed")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("f.bin")});
        QCOMPARE(ReadBytes(remoteFile), old);
    }
};

QTEST_GUILESS_MAIN(TestSftpTarget)
#include "test_sftptarget.moc"
