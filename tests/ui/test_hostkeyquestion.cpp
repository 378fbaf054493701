// The window's questions for an SSH server: an unknown host key asked about once, its Yes pinned in
// the set file at once; a key file's passphrase asked for and never kept; neither asked in an
// unattended run, which names the fingerprint and exits with 1.
#include "support_runfixture.h"
#include "support_serverset.h"

#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"
#include "ui/FRMainUnit.h"
#include "ui/HostKeyQuestion.h"
#include "ui/MessageDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>

class HostKeyQuestionTest : public QObject {
    Q_OBJECT

    SshTestServer server;
    QTemporaryDir home;  // ~/.ssh of these runs: no known host, no key

    // A set "Nas" copying data/a.txt to bak on the test server, logging in with keyFile.
    void WriteNasSet(const ProgramFolder& folder, const QString& keyFile) const
    {
        WriteOneFileSet(folder, QStringLiteral("Nas"), QStringLiteral("sftp://127.0.0.1:%1/bak").arg(server.Port()),
                        [&keyFile](SetData& set) { set.SftpKey = keyFile; });
    }

    static SetData ReadBack(const ProgramFolder& folder) { return ReadSetBack(folder, QStringLiteral("Nas")); }

    QString Arrived() const { return server.Home() + QStringLiteral("/bak/Nas/data/a.txt"); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid() && QDir().mkpath(home.filePath(QStringLiteral(".ssh"))));
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        SetErrorHandler([](const QString& text) { QFAIL(qPrintable(text)); });
    }

    void init() { QFile::remove(Arrived()); }

    void cleanup()
    {
        SetHostKeyQuestionHandler({});
        SetSecretQuestionHandler({});
    }

    void windowAsksOnce_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void windowAsksOnce()
    {
        QFETCH(bool, yes);
        ProgramFolder folder;
        WriteNasSet(folder, server.ClientKey());
        QStringList asked;
        SetHostKeyQuestionHandler([&](const QString& text) {
            asked << text;
            return yes;
        });
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Nas"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(server.HostFingerprint()) && asked[0].contains(QStringLiteral("ssh-ed25519"))
                     && asked[0].contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())),
                 qPrintable(asked[0]));
        QCOMPARE(ReadBack(folder).SftpHostKey, yes ? server.HostFingerprint() : QString());
        QCOMPARE(QFile::exists(Arrived()), yes);
        if (!yes) {
            const QStringList failures = LogLines(form).filter(QStringLiteral("!!!"));
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures[0].contains(server.HostFingerprint()), qPrintable(failures[0]));
            return;
        }
        // Pinned now: the next run asks nothing.
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
    }

    // The real question box, opened while the run waits: this test's own loop keeps running (a box
    // opened with exec() would hold the loop inside itself, and the wait below would never end),
    // the set still shows as running, and Yes lets the run go on and pins the key.
    void questionOpensWithoutNestedLoop()
    {
        ProgramFolder folder;
        WriteNasSet(folder, server.ClientKey());
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Nas"));
        Trigger(form, "JobsBackup");
        QMessageBox* box = nullptr;
        const auto openBox = [&box] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                    box = found;
            }
            return box != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openBox(), 30000);
        QVERIFY2(box->text().contains(server.HostFingerprint()), qPrintable(box->text()));
        QVERIFY(Running(form, QStringLiteral("Nas")));
        box->button(QMessageBox::Yes)->click();
        WaitForRuns(form);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(ReadBack(folder).SftpHostKey, server.HostFingerprint());
        QVERIFY(QFile::exists(Arrived()));
    }

    // A key file with a passphrase: the window asks for it (the set pins the host, so nothing else
    // is asked), the login goes, and the passphrase is nowhere in the set file or the log.
    void passphraseAskedNeverKept()
    {
        QTemporaryDir keys;
        const QString key = keys.filePath(QStringLiteral("locked"));
        const QString passphrase = QStringLiteral("correct horse 42");
        QString error;
        QVERIFY2(MakeKeyPair(key, passphrase, &error), qPrintable(error));
        QFile authorized(server.Folder() + QStringLiteral("/authorized_keys"));
        QVERIFY(authorized.open(QIODevice::Append));
        authorized.write(ReadBytes(key + QStringLiteral(".pub")));
        authorized.close();
        // Without the public half beside it, the key is only known to the server once it is open.
        QVERIFY(QFile::remove(key + QStringLiteral(".pub")));

        ProgramFolder folder;
        WriteNasSet(folder, key);
        SetData set = ReadBack(folder);
        set.SftpHostKey = server.HostFingerprint();
        WriteSetFile(folder.Path(QStringLiteral("Nas.ini")), set);
        QStringList prompts;
        SetSecretQuestionHandler([&](const QString& prompt) -> std::optional<QString> {
            prompts << prompt;
            return passphrase;
        });
        const qsizetype logged = server.Log().size();
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Nas"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(prompts, QStringList{QStringLiteral("Passphrase for key file ") + key});
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QVERIFY(QFile::exists(Arrived()));
        QVERIFY(!ReadBytes(folder.Path(QStringLiteral("Nas.ini"))).contains(passphrase.toUtf8()));
        QVERIFY(!LogLines(form).join(u'\n').contains(passphrase));
        // No further connections tried their luck without it: servers that ban after failed logins
        // would count each one against the user.
        const QString serverSaid = server.Log().mid(logged);
        QVERIFY2(!serverSaid.contains(QStringLiteral("[preauth]")), qPrintable(serverSaid));
    }

    // Run as cron would: no question, the host refused with its fingerprint, exit status 1; once the
    // fingerprint is pinned the same command backs up.
    void unattendedRunNeverAsks()
    {
        ProgramFolder folder;
        WriteNasSet(folder, server.ClientKey());
        UnattendedRun run = RunUnattended(folder, QStringLiteral("Nas"));
        QCOMPARE(run.ExitCode, 1);
        const QStringList failures = run.Out.split(u'\n').filter(QStringLiteral("!!!"));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(QStringLiteral("Nas: !!!")) && failures[0].contains(server.HostFingerprint()),
                 qPrintable(run.Out));
        QCOMPARE(ReadBack(folder).SftpHostKey, QString());
        QVERIFY(!QFile::exists(Arrived()));

        SetData set = ReadBack(folder);
        set.SftpHostKey = server.HostFingerprint();
        WriteSetFile(folder.Path(QStringLiteral("Nas.ini")), set);
        run = RunUnattended(folder, QStringLiteral("Nas"));
        QVERIFY2(run.ExitCode == 0, qPrintable(run.Out));
        QVERIFY(QFile::exists(Arrived()));
    }
};

QTEST_MAIN(HostKeyQuestionTest)
#include "test_hostkeyquestion.moc"
