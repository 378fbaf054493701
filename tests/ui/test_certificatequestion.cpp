// The window's question about an FTP server's certificate that the system does not trust: asked
// once, its Yes pinned in the set file at once; never asked in an unattended run.
#include "support_runfixture.h"
#include "support_serverset.h"

#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"
#include "ui/CertificateQuestion.h"
#include "ui/FRMainUnit.h"
#include "ui/MessageDisplay.h"

#include <QFile>
#include <QTest>

class CertificateQuestionTest : public QObject {
    Q_OBJECT

    QTemporaryDir certificates;
    QString pem;
    QString fingerprint;
    QString oldFingerprint;  // of a certificate the server no longer shows

    // A set "Tls" copying data/a.txt to the server over TLS, with nothing pinned.
    static void WriteTlsSet(const ProgramFolder& folder, quint16 port)
    {
        WriteOneFileSet(folder, QStringLiteral("Tls"),
                        QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak").arg(FtpTestServer::User, FtpTestServer::Password).arg(port),
                        [](SetData& set) { set.UseTemp = 1; });
    }

    static SetData ReadBack(const ProgramFolder& folder) { return ReadSetBack(folder, QStringLiteral("Tls")); }

private slots:
    void initTestCase()
    {
        QString error;
        pem = certificates.filePath(QStringLiteral("server.pem"));
        fingerprint = MakeCertificate(pem, QStringLiteral("nas.test"), &error);
        QVERIFY2(!fingerprint.isEmpty(), qPrintable(error));
        oldFingerprint = MakeCertificate(certificates.filePath(QStringLiteral("old.pem")), QStringLiteral("nas.test"), &error);
        QVERIFY2(!oldFingerprint.isEmpty(), qPrintable(error));
        SetErrorHandler([](const QString& text) { QFAIL(qPrintable(text)); });
    }

    void cleanup() { SetCertificateQuestionHandler({}); }

    void windowAsksOnce_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void windowAsksOnce()
    {
        QFETCH(bool, yes);
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        ProgramFolder folder;
        WriteTlsSet(folder, server.Port());
        QStringList asked;
        SetCertificateQuestionHandler([&](const QString& text) {
            asked << text;
            return yes;
        });
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Tls"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(fingerprint), qPrintable(asked.first()));
        QVERIFY2(asked.first().contains(QStringLiteral("nas.test")), qPrintable(asked.first()));
        QCOMPARE(ReadBack(folder).FtpCert, yes ? fingerprint : QString());
        QCOMPARE(QFile::exists(server.Home() + QStringLiteral("/bak/Tls/data/a.txt")), yes);
        if (!yes) {
            QVERIFY(LogLines(form).contains(
                QStringLiteral("Tls: !!!The FTP server's certificate is not trusted; its SHA-256 fingerprint is ")
                + fingerprint));
            return;
        }
        // Pinned now: the next run asks nothing.
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
    }

    // A server that shows another certificate than the pinned one (renewed on a NAS box): the window
    // asks with both fingerprints; Yes pins the new one in the set file, No keeps the old pin and the
    // run fails with its line.
    void changedCertificateAsked_data() { windowAsksOnce_data(); }
    void changedCertificateAsked()
    {
        QFETCH(bool, yes);
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        ProgramFolder folder;
        WriteTlsSet(folder, server.Port());
        SetData set = ReadBack(folder);
        set.FtpCert = oldFingerprint;
        WriteSetFile(folder.Path(QStringLiteral("Tls.ini")), set);
        QStringList asked;
        SetCertificateQuestionHandler([&](const QString& text) {
            asked << text;
            return yes;
        });
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Tls"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(QStringLiteral("another certificate than the one pinned")), qPrintable(asked.first()));
        QVERIFY2(asked.first().contains(QStringLiteral("Pinned SHA-256 fingerprint:\n") + oldFingerprint), qPrintable(asked.first()));
        QVERIFY2(asked.first().contains(QStringLiteral("New SHA-256 fingerprint:\n") + fingerprint), qPrintable(asked.first()));
        QCOMPARE(ReadBack(folder).FtpCert, yes ? fingerprint : oldFingerprint);
        QCOMPARE(Listed(form, QStringLiteral("Tls"))->FtpCert, yes ? fingerprint : oldFingerprint);
        QCOMPARE(QFile::exists(server.Home() + QStringLiteral("/bak/Tls/data/a.txt")), yes);
        QCOMPARE(LogLines(form).contains(
                     QStringLiteral("Tls: !!!The FTP server's certificate is not the one pinned in the set; its "
                                    "SHA-256 fingerprint is ") + fingerprint),
                 !yes);
    }

    // Closing the window while the question is open stops the run: the run's wait ends, the window
    // closes once the run is over, and nothing reaches the server.
    void closingWhileAskedStopsTheRun()
    {
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        ProgramFolder folder;
        WriteTlsSet(folder, server.Port());
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        int stopQuestions = 0;
        form.AskStopRuns = [&] {
            ++stopQuestions;
            return true;
        };
        int asked = 0;
        SetCertificateQuestionHandler([&](const QString&) {
            ++asked;
            form.close();
            return false;
        });
        Select(form, QStringLiteral("Tls"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked, 1);
        QCOMPARE(stopQuestions, 1);
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!QFile::exists(server.Home() + QStringLiteral("/bak/Tls/data/a.txt")));
        QCOMPARE(ReadBack(folder).FtpCert, QString());
    }

    // Run as cron would: no question, the certificate refused with its fingerprint, exit status 1.
    void unattendedRunNeverAsks()
    {
        FtpTestServer server({.Tls = pem});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        ProgramFolder folder;
        WriteTlsSet(folder, server.Port());
        const UnattendedRun run = RunUnattended(folder, QStringLiteral("Tls"));
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(run.Out.contains(QStringLiteral("Tls: !!!The FTP server's certificate is not trusted; its SHA-256 "
                                                 "fingerprint is ") + fingerprint),
                 qPrintable(run.Out));
        QCOMPARE(ReadBack(folder).FtpCert, QString());
        QCOMPARE(server.Commands(), QStringList{"AUTH TLS"});
    }

    // The question names the kind of server that showed the certificate, new or changed.
    void questionNamesTheServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("other");
        QTest::newRow("ftp, new") << "FTP server" << "" << "The FTP server nas.test:21 " << "S3";
        QTest::newRow("ftp, changed") << "FTP server" << "AA" << "The FTP server nas.test:21 " << "S3";
        QTest::newRow("s3, new") << "S3 store" << "" << "The S3 store nas.test:21 " << "FTP";
        QTest::newRow("s3, changed") << "S3 store" << "AA" << "The S3 store nas.test:21 " << "FTP";
    }
    void questionNamesTheServer()
    {
        QFETCH(QString, server);
        QFETCH(QString, pinned);
        QFETCH(QString, named);
        QFETCH(QString, other);
        PeerProof proof;
        proof.Kind = QStringLiteral("certificate");
        proof.Server = server;
        proof.Host = QStringLiteral("nas.test:21");
        proof.Fingerprint = fingerprint;
        proof.PinnedBefore = pinned;
        const QString text = CertificateQuestionText(proof);
        QVERIFY2(text.startsWith(named), qPrintable(text));
        QVERIFY2(!text.contains(other), qPrintable(text));
        QVERIFY2(text.contains(fingerprint), qPrintable(text));
    }
};

QTEST_MAIN(CertificateQuestionTest)
#include "test_certificatequestion.moc"
