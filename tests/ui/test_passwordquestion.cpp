// The window's question for the password of encrypted archives, when the set names no source of it
// and the keyring has none: asked once a job (twice typed for a backup), an answer that does not open
// the archives asked again and at last said to be wrong, Cancel one clear line, the answer never in
// the set file or the log, and the dialog opened without a nested event loop.
#include "support_runfixture.h"

#include "restore/RestoreJob.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"
#include "ui/FRMainUnit.h"
#include "ui/FRRestoreUnit.h"
#include "ui/MessageDisplay.h"
#include "ui/PasswordQuestion.h"
#include "zip/ZipAes.h"
#include "zip/ZipReader.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

namespace {

const QByteArray Secret = "tr0ub4dor&3 horse";

// One question as the handler saw it.
struct Asked {
    QString Text;
};

}  // namespace

class PasswordQuestionTest : public QObject {
    Q_OBJECT

    // A set "Enc" zipping data/ (two files, one of two pieces for the workers) into one encrypted
    // archive in bak/, with no password file and no password command.
    static void WriteEncSet(const ProgramFolder& folder)
    {
        folder.MakeFolder(QStringLiteral("data/sub"));
        WriteBytes(folder.Path(QStringLiteral("data/a.txt")), QByteArray("plain words\n").repeated(500));
        WriteBytes(folder.Path(QStringLiteral("data/sub/noise.bin")), NoiseBytes(3 * 1024 * 1024, 7));
        folder.MakeFolder(QStringLiteral("bak"));
        SetData set = SetData::NewSet();
        set.Name = QStringLiteral("Enc");
        set.TargetPath = folder.Path(QStringLiteral("bak"));
        set.Compress = 1;
        set.Encrypt = 1;
        set.TargetType = 0;
        set.Timestamp = 0;
        set.FullTargetPath = 0;
        set.Items.Append({folder.Path(QStringLiteral("data")), 0});
        WriteSetFile(folder.Path(QStringLiteral("Enc.ini")), set);
    }

    static QString Archive(const ProgramFolder& folder) { return folder.Path(QStringLiteral("bak/Enc.zip")); }

    // True when every entry of the archive reads back whole with password.
    static bool OpensWith(const QString& archive, const QByteArray& password)
    {
        try {
            auto keys = std::make_shared<const AesKeyMaker>(password);
            ZipReader reader(archive, [keys](const ZipPasswordCheck&) { return keys; });
            for (std::size_t i = 0; i < reader.Entries().size(); ++i)
                reader.ReadEntry(i, {});
            return reader.Entries().size() >= 2;
        } catch (const Error&) {
            return false;
        }
    }

    // Answers with each of answers in turn (nothing once they are used up), noting each question.
    static void AnswerWith(QStringList& asked, QList<std::optional<PasswordAnswer>> answers)
    {
        SetArchivePasswordQuestionHandler([&asked, answers](const QString& text) mutable -> std::optional<PasswordAnswer> {
            asked << text;
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        });
    }

    // Backs the set up with the right password given once.
    static void BackUp(TMainForm& form)
    {
        QStringList asked;
        AnswerWith(asked, {PasswordAnswer{Secret, false}});
        Select(form, QStringLiteral("Enc"));
        RunToEnd(form, "JobsBackup");
        SetArchivePasswordQuestionHandler({});
    }

private slots:
    void initTestCase() { SetErrorHandler([](const QString& text) { QFAIL(qPrintable(text)); }); }
    void cleanup() { SetArchivePasswordQuestionHandler({}); }

    // A backup asks once, for new archives; the archive opens with the answer, and the answer is
    // nowhere in the set file or the log. Cancel fails the run with one line and writes nothing.
    void backupAsksOnce()
    {
        ProgramFolder folder;
        WriteEncSet(folder);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QStringList asked;
        AnswerWith(asked, {PasswordAnswer{Secret, false}});
        Select(form, QStringLiteral("Enc"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(QStringLiteral("\"Enc\"")) && asked[0].contains(QStringLiteral("twice")),
                 qPrintable(asked[0]));
        QVERIFY2(LogLines(form).filter(QStringLiteral("!!!")).isEmpty(), qPrintable(LogLines(form).join(u'\n')));
        QVERIFY(OpensWith(Archive(folder), Secret));
        QVERIFY(!OpensWith(Archive(folder), "another"));
        QVERIFY(!folder.ReadFile(QStringLiteral("Enc.ini")).contains(Secret));
        QVERIFY(!LogLines(form).join(u'\n').contains(QString::fromUtf8(Secret)));

        QVERIFY(QFile::remove(Archive(folder)));
        asked.clear();
        AnswerWith(asked, {std::nullopt});
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")),
                 QStringList{QStringLiteral("Enc: !!!No password was given for the encrypted archives of Enc")});
        QVERIFY(!QFile::exists(Archive(folder)));
        QCOMPARE(Listed(form, QStringLiteral("Enc"))->LastBackup.Outcome, QStringLiteral("failed"));
    }

    // Verify and restore ask for the password the archives were written with; an answer that does
    // not open them is asked again, saying so, and the last of three is said to be wrong before
    // anything is written.
    void readingAsksUntilItOpens_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("opened");
        for (bool restore : {false, true}) {
            const char* kind = restore ? "restore" : "verify";
            QTest::addRow("%s, right at once", kind) << restore << QList<QByteArray>{Secret} << 1 << true;
            QTest::addRow("%s, right the second time", kind)
                << restore << QList<QByteArray>{"typo", Secret} << 2 << true;
            QTest::addRow("%s, wrong three times", kind)
                << restore << QList<QByteArray>{"a", "b", "c", Secret} << 3 << false;
        }
    }
    void readingAsksUntilItOpens()
    {
        QFETCH(bool, restore);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, questions);
        QFETCH(bool, opened);
        ProgramFolder folder;
        WriteEncSet(folder);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        BackUp(form);
        QVERIFY(OpensWith(Archive(folder), Secret));

        const QString out = folder.Path(QStringLiteral("out"));
        form.ExecDialog = [&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("FolderEdit"))->setText(out);
            return int(QDialog::Accepted);
        };
        QStringList asked;
        QList<std::optional<PasswordAnswer>> given;
        for (const QByteArray& answer : answers)
            given << PasswordAnswer{answer, false};
        AnswerWith(asked, given);
        RunToEnd(form, restore ? "JobsRestore" : "JobsVerify");
        QCOMPARE(asked.size(), questions);
        QVERIFY2(!asked[0].contains(QStringLiteral("does not open")) && !asked[0].contains(QStringLiteral("twice")),
                 qPrintable(asked[0]));
        for (int i = 1; i < asked.size(); ++i)
            QVERIFY2(asked[i].startsWith(QStringLiteral("That password does not open")), qPrintable(asked[i]));
        const QStringList failures = LogLines(form).filter(QStringLiteral("!!!"));
        if (opened) {
            QCOMPARE(failures, QStringList());
            if (restore)
                QVERIFY2(ReadBytes(out + folder.Path(QStringLiteral("data/sub/noise.bin"))) == NoiseBytes(3 * 1024 * 1024, 7),
                         qPrintable(LogLines(form).join(u'\n')));
            else
                QVERIFY(LogLines(form).contains(QStringLiteral("Enc: Verified 2 files")));
        } else {
            QVERIFY2(!failures.isEmpty() && failures[0].startsWith(QStringLiteral("Enc: !!!Wrong password for ")),
                     qPrintable(failures.join(u'\n')));
            QVERIFY(!QDir(out).exists() || QDir(out).isEmpty());
        }
    }

    // An answer to keep goes to the keyring only when it opened the archives; without a keyring the
    // log says it could not be kept, and the run goes on with it.
    void keepWithoutKeyringSaysSo()
    {
        ProgramFolder folder;
        WriteEncSet(folder);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QStringList asked;
        AnswerWith(asked, {PasswordAnswer{Secret, true}});
        Select(form, QStringLiteral("Enc"));
        RunToEnd(form, "JobsBackup");
        QVERIFY2(!LogLines(form).filter(QStringLiteral("Enc: Couldn't keep the password in the keyring: ")).isEmpty(),
                 qPrintable(LogLines(form).join(u'\n')));
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QVERIFY(OpensWith(Archive(folder), Secret));
    }

    // The real dialog: opened while the run waits, with the window's own loop going on (a nested
    // loop would hold this test inside it); OK waits for the same password twice.
    void dialogLeavesTheWindowRunning()
    {
        ProgramFolder folder;
        WriteEncSet(folder);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        Select(form, QStringLiteral("Enc"));
        Trigger(form, "JobsBackup");
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = form.findChild<QDialog*>(QStringLiteral("ArchivePasswordDlg"))) != nullptr);
        QVERIFY(Running(form, QStringLiteral("Enc")));
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("ArchivePasswordEdit"));
        auto* repeat = dialog->findChild<QLineEdit*>(QStringLiteral("ArchivePasswordRepeatEdit"));
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OKBtn"));
        QVERIFY(password && repeat && ok && dialog->findChild<QCheckBox*>(QStringLiteral("KeepPasswordBox")));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!ok->isEnabled());
        password->setText(QString::fromUtf8(Secret));
        repeat->setText(QStringLiteral("tr0ub4dor&3 hors"));
        QVERIFY(!ok->isEnabled());
        repeat->setText(QString::fromUtf8(Secret));
        QVERIFY(ok->isEnabled());
        ok->click();
        WaitForRuns(form);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QVERIFY(OpensWith(Archive(folder), Secret));
    }

    // With a keyring (gnome-keyring on a private session bus of the test's own): an answer to keep
    // that opened the archives is kept under the set's name, so the next job asks nothing, and one
    // that did not open them is never kept. Last: from here on this process talks to that bus.
    void keptAnswerNotAskedAgain()
    {
        QTemporaryDir home;
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        QVERIFY2(bus.waitForReadyRead(10000), "dbus-daemon did not start");
        const QByteArray address = bus.readLine().trimmed();
        QProcess keyring;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        keyring.setProcessEnvironment(environment);
        // Unlocked with a password of its own on standard input, as on a desktop at login.
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY2(keyring.waitForStarted(10000), "gnome-keyring-daemon did not start: test.sh installs it");
        keyring.write("keyring login\n");
        keyring.closeWriteChannel();
        const auto stop = qScopeGuard([&] {
            keyring.kill();
            keyring.waitForFinished();
            bus.kill();
            bus.waitForFinished();
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        ProgramFolder folder;
        WriteEncSet(folder);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        const QString out = folder.Path(QStringLiteral("out"));
        form.ExecDialog = [&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("FolderEdit"))->setText(out);
            return int(QDialog::Accepted);
        };
        BackUp(form);
        // A wrong answer to keep, then the right one not to keep: nothing is kept.
        QStringList asked;
        AnswerWith(asked, {PasswordAnswer{"wrong", true}, PasswordAnswer{Secret, false}});
        RunToEnd(form, "JobsVerify");
        QCOMPARE(asked.size(), 2);
        AnswerWith(asked, {PasswordAnswer{Secret, true}});
        RunToEnd(form, "JobsVerify");
        QCOMPARE(asked.size(), 3);
        QVERIFY2(LogLines(form).contains(QStringLiteral("Enc: The password is kept in the keyring under the name Enc")),
                 qPrintable(LogLines(form).join(u'\n')));
        // Kept: neither a restore nor a backup asks again, and the new archive opens with it.
        RunToEnd(form, "JobsRestore");
        QVERIFY(QFile::remove(Archive(folder)));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(asked.size(), 3);
        QCOMPARE(LogLines(form).filter(QStringLiteral("!!!")), QStringList());
        QCOMPARE(ReadBytes(out + folder.Path(QStringLiteral("data/a.txt"))), QByteArray("plain words\n").repeated(500));
        QVERIFY(OpensWith(Archive(folder), Secret));
        QVERIFY(!folder.ReadFile(QStringLiteral("Enc.ini")).contains(Secret));
    }
};

QTEST_MAIN(PasswordQuestionTest)
#include "test_passwordquestion.moc"
