#include "ftp/FtpClient.h"
#include "support/support_ftpserver.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

// The host name the test certificates are made for; they also hold the address 127.0.0.1.
static const QString CertificateHost = QStringLiteral("ferrilo.test");

// The system trusts the certificate of a PEM file for as long as this lives.
class SystemTrusts {
public:
    explicit SystemTrusts(const QString& pem) : previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = previous;
        trusting.addCaCertificates(QSslCertificate::fromPath(pem));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~SystemTrusts() { QSslConfiguration::setDefaultConfiguration(previous); }
    SystemTrusts(const SystemTrusts&) = delete;
    SystemTrusts& operator=(const SystemTrusts&) = delete;

private:
    QSslConfiguration previous;
};

class FtpTlsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString pem;            // certificate and key the servers use
    QString fingerprint;    // its SHA-256 fingerprint as openssl shows it
    QString otherPem;
    QString otherFingerprint;

    void Aim(FtpClient& client, quint16 port)
    {
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = port;
        client.User = FtpTestServer::User;
        client.Password = FtpTestServer::Password;
        client.UseTls = true;
    }

    QString LocalFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        if (!WriteBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QString error;
        pem = dir.filePath(QStringLiteral("server.pem"));
        fingerprint = MakeCertificate(pem, CertificateHost, &error);
        QVERIFY2(!fingerprint.isEmpty(), qPrintable(error));
        otherPem = dir.filePath(QStringLiteral("other.pem"));
        otherFingerprint = MakeCertificate(otherPem, CertificateHost, &error);
        QVERIFY2(!otherFingerprint.isEmpty(), qPrintable(error));
        QVERIFY(fingerprint != otherFingerprint);
    }

    void fingerprintTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString digits = QStringLiteral("0123456789abcdef").repeated(4);
        QTest::newRow("plain lower case") << digits << true;
        QTest::newRow("pairs with colons") << QString::fromLatin1(QByteArray::fromHex(digits.toLatin1()).toHex(':')) << true;
        QTest::newRow("upper case with blanks") << digits.toUpper().insert(8, u' ') << true;
        QTest::newRow("one digit short") << digits.chopped(1) << false;
        QTest::newRow("not hex") << digits.chopped(1) + u'g' << false;
        QTest::newRow("empty") << QString() << false;
    }
    void fingerprintTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const QString normal = NormalFingerprint(text);
        QCOMPARE(normal, valid ? QStringLiteral("0123456789ABCDEF").repeated(4) : QString());
    }

    // Every byte goes both ways encrypted, in each way of opening data connections, and a server
    // that insists on session reuse gets it on every data connection.
    void transfersOverTls_data()
    {
        QTest::addColumn<QStringList>("refuse");
        QTest::addColumn<QStringList>("dataCommands");
        QTest::newRow("active") << QStringList() << QStringList{"PORT"};
        QTest::newRow("extended passive") << QStringList{"PORT"} << QStringList{"PORT", "EPSV"};
        QTest::newRow("passive") << QStringList{"PORT", "EPSV"} << QStringList{"PORT", "EPSV", "PASV"};
    }
    void transfersOverTls()
    {
        QFETCH(QStringList, refuse);
        QFETCH(QStringList, dataCommands);
        FtpTestServer server({.Refuse = refuse, .Tls = pem, .RequireSessionReuse = true});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        client.PinnedFingerprint = fingerprint;
        client.Connect();
        QCOMPARE(server.Commands(),
                 (QStringList{"AUTH TLS", "USER backup", "PASS", "PBSZ 0", "PROT P", "TYPE I", "SYST"}));

        const QByteArray big = NoiseBytes(3 * 1024 * 1024 + 5, 3);
        client.Put(LocalFile("big.bin", big), QStringLiteral("big.bin"));
        client.Put(LocalFile("empty.bin", QByteArray()), QStringLiteral("empty.bin"));
        QCOMPARE(ReadBytes(server.Home() + "/big.bin"), big);
        QCOMPARE(ReadBytes(server.Home() + "/empty.bin"), QByteArray());

        const QString back = dir.filePath(QStringLiteral("back.bin"));
        client.Get(QStringLiteral("big.bin"), back);
        QCOMPARE(ReadBytes(back), big);
        QCOMPARE(client.Size(QStringLiteral("big.bin")), qint64(big.size()));
        QList<FtpListEntry> entries = client.List();
        QCOMPARE(entries.size(), 2);
        client.Quit();

        QStringList used = CommandNames(server.Commands());
        used.removeIf([](const QString& name) { return !QStringList{"PORT", "EPSV", "PASV"}.contains(name); });
        used.removeDuplicates();
        // A refused mode is tried once, then the next one serves every transfer.
        QCOMPARE(used, dataCommands);
    }

    void serverWithoutTlsIsLeftBeforeTheLogin()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        QVERIFY_THROWS_EXCEPTION(FtpTlsRefused, client.Connect());
        QVERIFY(!client.Connected());
        QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
    }

    // A certificate the system does not trust: refused unless pinned or trusted on being asked;
    // nothing of the login is sent before the decision.
    void untrustedCertificate_data()
    {
        QTest::addColumn<int>("question");   // -1 none, 0 answered No, 1 answered Yes
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no question, not pinned") << -1 << false << false;
        QTest::newRow("answered No") << 0 << false << false;
        QTest::newRow("answered Yes") << 1 << false << true;
        QTest::newRow("pinned") << -1 << true << true;
    }
    void untrustedCertificate()
    {
        QFETCH(int, question);
        QFETCH(bool, pinned);
        QFETCH(bool, accepted);
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        FtpClient client;
        Aim(client, server.Port());
        if (pinned)
            client.PinnedFingerprint = fingerprint.toLower().remove(u':');
        QList<FtpCertificate> asked;
        if (question >= 0) {
            client.TrustQuestion = [&](const FtpCertificate& certificate) {
                asked << certificate;
                return question == 1;
            };
        }
        try {
            client.Connect();
            QVERIFY(accepted);
        } catch (const FtpCertificateRefused& refused) {
            QVERIFY(!accepted);
            QVERIFY(!refused.Changed);
            QCOMPARE(refused.Certificate.Fingerprint, fingerprint);
            QVERIFY2(refused.Message().contains(fingerprint), qPrintable(refused.Message()));
            QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
        }
        QCOMPARE(client.Connected(), accepted);
        QCOMPARE(asked.size(), question >= 0 ? 1 : 0);
        if (!asked.isEmpty()) {
            const FtpCertificate& shown = asked.first();
            QCOMPARE(shown.Fingerprint, fingerprint);
            QVERIFY2(shown.Subject.contains(CertificateHost), qPrintable(shown.Subject));
            QVERIFY(shown.ValidFrom.isValid() && shown.ValidFrom < shown.ValidUntil);
            QVERIFY(!shown.Problem.isEmpty());
        }
        if (question == 1)
            QCOMPARE(client.PinnedFingerprint, fingerprint);
        if (accepted) {
            client.Put(LocalFile("a.txt", "a"), QStringLiteral("a.txt"));
            QCOMPARE(ReadBytes(server.Home() + "/a.txt"), QByteArray("a"));
        }
    }

    // A pinned fingerprint that no longer matches is never passed by the system's trust: it is
    // asked about with the old pin beside the new certificate, refused unless the answer is yes
    // (and always without a question, as unattended), and a yes pins the new one.
    void changedCertificate_data()
    {
        QTest::addColumn<int>("question");  // 0 none, 1 answered No, 2 answered Yes
        QTest::newRow("no question") << 0;
        QTest::newRow("answered No") << 1;
        QTest::newRow("answered Yes") << 2;
    }
    void changedCertificate()
    {
        QFETCH(int, question);
        FtpTestServer server({.Tls = otherPem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const SystemTrusts trusts(otherPem);
        FtpClient client;
        Aim(client, server.Port());
        client.PinnedFingerprint = fingerprint;
        QString pinnedBefore;
        bool asked = false;
        if (question != 0) {
            client.TrustQuestion = [&](const FtpCertificate& shown) {
                asked = true;
                pinnedBefore = shown.PinnedBefore;
                return question == 2;
            };
        }
        try {
            client.Connect();
            QVERIFY2(question == 2, "a changed certificate was accepted without a yes");
            QCOMPARE(client.PinnedFingerprint, otherFingerprint);
        } catch (const FtpCertificateRefused& refused) {
            QVERIFY(question != 2);
            QVERIFY(refused.Changed);
            QCOMPARE(refused.Certificate.Fingerprint, otherFingerprint);
            QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
        }
        QCOMPARE(asked, question != 0);
        if (asked)
            QCOMPARE(pinnedBefore, fingerprint);
    }

    // A certificate the system trusts for the host connected to needs no pin and no question; the
    // same certificate reached under a name it is not made for is not trusted.
    void systemTrustAndHostName()
    {
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const SystemTrusts trusts(pem);
        FtpClient client;
        Aim(client, server.Port());
        client.Connect();
        QVERIFY(client.Connected());
        QVERIFY(client.PinnedFingerprint.isEmpty());
        client.Quit();

        client.Host = QStringLiteral("localhost");
        QVERIFY_THROWS_EXCEPTION(FtpCertificateRefused, client.Connect());
    }
};

QTEST_GUILESS_MAIN(FtpTlsTest)
#include "test_ftptls.moc"
