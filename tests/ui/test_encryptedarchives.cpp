// Encrypted archives, as a user makes them: the real program run unattended in each zip mode, its
// archives opened by 7-Zip and bsdtar with the password and refused by both with another, read back
// by its own -verify= and -restore=, a changed byte caught, and the password kept out of the set
// file, the output and the process's arguments; each password source and how it fails.
#include "support_mainform.h"

#include "platform/PathText.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {

const QByteArray Password = "Corr3ct horse:battery";

struct Outcome {
    int exitCode = -1;
    QString out;     // standard output and then standard error
    QString stdOut;  // standard output alone: every log line once
    QByteArray cmdline;  // /proc/<pid>/cmdline as read while the program ran
};

Outcome Run(const QString& program, const QStringList& arguments, const QString& tmp)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", tmp);
    environment.remove("DBUS_SESSION_BUS_ADDRESS");  // no keyring: the set's own sources are used
    environment.remove("XDG_RUNTIME_DIR");
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    Outcome outcome;
    if (process.waitForStarted()) {
        // Started is reported before the kernel has laid out the new arguments: until then the
        // file reads empty.
        for (int tries = 0; outcome.cmdline.isEmpty() && tries < 200; ++tries) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
            if (cmdline.open(QIODevice::ReadOnly))
                outcome.cmdline = cmdline.readAll();
            if (outcome.cmdline.isEmpty())
                QThread::msleep(5);
        }
    }
    if (!process.waitForFinished(120000))
        return outcome;
    outcome.exitCode = process.exitCode();
    outcome.stdOut = QString::fromUtf8(process.readAllStandardOutput());
    outcome.out = outcome.stdOut + QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Runs a peer tool; its exit status and output.
QPair<int, QByteArray> Tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

QStringList Archives(const QString& root)
{
    QStringList found;
    QDirIterator it(root, {"*.zip"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

struct Program {
    ProgramFolder folder;
    QString tmp, src, passwordFile;
    QMap<QString, QByteArray> files;

    Program()
    {
        QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), folder.ProgramFile());
        QFile::setPermissions(folder.ProgramFile(), QFile::permissions(folder.ProgramFile()) | QFileDevice::ExeOwner);
        tmp = folder.MakeFolder("tmp");
        src = folder.Path("src");
        files[src + "/docs/a.txt"] = QByteArray("some text to deflate\n").repeated(4000);
        files[src + "/docs/sub/noise.bin"] = NoiseBytes(3 * 1024 * 1024, 3);  // two pieces for the workers
        files[src + "/docs/empty"] = QByteArray();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QDir().mkpath(FolderPart(it.key()));
            WriteBytes(it.key(), it.value());
        }
        passwordFile = folder.Path("password");
        WriteBytes(passwordFile, Password + "\n");
        QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    SetData Set(const QString& target) const
    {
        SetData set;
        set.Name = "Enc";
        set.TargetPath = target;
        set.Compress = 1;
        set.Encrypt = 1;
        set.PasswordFile = passwordFile;
        set.Items.Append(ItemData{src + "/docs", 0});
        return set;
    }

    Outcome Run(const QStringList& arguments) const { return ::Run(folder.ProgramFile(), arguments, tmp); }
};

}  // namespace

class EncryptedArchivesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("7zz").isEmpty() && QStandardPaths::findExecutable("7z").isEmpty())
            QFAIL("7-Zip (7zz or 7z) is needed: test.sh installs it");
        if (QStandardPaths::findExecutable("bsdtar").isEmpty())
            QFAIL("bsdtar is needed: test.sh installs it");
    }

    void everyMode_data()
    {
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<bool>("ftp");
        QTest::newRow("Single") << 0 << 0 << false;
        QTest::newRow("Multi") << 1 << 0 << false;
        QTest::newRow("Single, temp folder") << 0 << 1 << false;
        QTest::newRow("Multi, temp folder") << 1 << 1 << false;
        QTest::newRow("Single, ftp") << 0 << 1 << true;
    }

    void everyMode()
    {
        QFETCH(int, targetType);
        QFETCH(int, useTemp);
        QFETCH(bool, ftp);
        Program program;
        FtpTestServer server;
        QString target = program.folder.MakeFolder("target");
        QString stored = target;  // where the archives land on this machine
        if (ftp) {
            QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
            target = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak").arg(FtpTestServer::User, FtpTestServer::Password).arg(server.Port());
            stored = server.Home();
        }
        SetData set = program.Set(target);
        set.TargetType = targetType;
        set.UseTemp = useTemp;
        WriteSetFile(program.folder.Path("Enc.ini"), set);

        const Outcome backup = program.Run({"-set=Enc"});
        QVERIFY2(backup.exitCode == 0, qPrintable(backup.out));
        const QStringList archives = Archives(stored);
        QCOMPARE(archives.size(), targetType == 0 ? 1 : 3);

        // Names stay visible; the data opens only with the password, in 7-Zip and in bsdtar.
        const QString sevenZip = QStandardPaths::findExecutable("7zz").isEmpty() ? "7z" : "7zz";
        QByteArray extracted;
        for (const QString& archive : archives) {
            QCOMPARE(Tool(sevenZip, {"t", "-p" + QString::fromUtf8(Password), archive}).first, 0);
            QVERIFY(Tool(sevenZip, {"t", "-pwrong", archive}).first != 0);
            const auto read = Tool("bsdtar", {"-xOf", archive, "--passphrase", QString::fromUtf8(Password)});
            QCOMPARE(read.first, 0);
            extracted += read.second;
            QVERIFY(Tool("bsdtar", {"-xOf", archive, "--passphrase", "wrong"}).first != 0);
            QVERIFY(!ReadBytes(archive).contains(program.files[program.src + "/docs/a.txt"].left(40)));
        }
        QByteArray all;
        for (const QByteArray& bytes : program.files)
            all += bytes;
        QCOMPARE(extracted.size(), all.size());

        const Outcome verified = program.Run({"-verify=Enc"});
        QVERIFY2(verified.exitCode == 0 && verified.out.contains("Verified 3 files"), qPrintable(verified.out));
        const QString out = program.folder.MakeFolder("out");
        const Outcome restored = program.Run({"-restore=Enc", "-to=" + out});
        QVERIFY2(restored.exitCode == 0, qPrintable(restored.out));
        for (auto it = program.files.cbegin(); it != program.files.cend(); ++it) {
            const QString relative = targetType == 0 ? it.key() : it.key().mid(program.src.size());
            QVERIFY2(QFile::exists(out + relative) && ReadBytes(out + relative) == it.value(), qPrintable(relative));
        }

        // The password is in no set file, no line of output and no process argument.
        // A run that ended before its arguments were read shows none; one of the three must be read.
        int argumentsRead = 0;
        for (const Outcome& outcome : {backup, verified, restored}) {
            QVERIFY(!outcome.out.toUtf8().contains(Password));
            QVERIFY(!outcome.cmdline.contains(Password));
            argumentsRead += outcome.cmdline.isEmpty() ? 0 : 1;
        }
        QVERIFY(argumentsRead > 0);
        QVERIFY(!program.folder.ReadFile("Enc.ini").contains(Password));

        // Another password: said once as such, and nothing is restored.
        WriteBytes(program.passwordFile, "not it\n");
        const QString out2 = program.folder.Path("out2");
        const Outcome refused = program.Run({"-restore=Enc", "-to=" + out2});
        QVERIFY2(refused.exitCode == 1 && refused.out.contains("!!!Wrong password for "), qPrintable(refused.out));
        QVERIFY(!QFile::exists(out2));
        const Outcome refusedVerify = program.Run({"-verify=Enc"});
        QVERIFY2(refusedVerify.exitCode == 1 && refusedVerify.out.contains("!!!Wrong password for "),
                 qPrintable(refusedVerify.out));
        QVERIFY(!refusedVerify.out.contains("CRC"));
    }

    // A byte changed inside an encrypted entry is caught by its authentication code.
    void changedByteIsDamage()
    {
        Program program;
        const QString target = program.folder.MakeFolder("target");
        WriteSetFile(program.folder.Path("Enc.ini"), program.Set(target));
        QCOMPARE(program.Run({"-set=Enc"}).exitCode, 0);
        const QString archive = target + "/Enc.zip";
        QByteArray bytes = ReadBytes(archive);
        const qsizetype at = bytes.size() / 2;  // inside the noise entry's data
        bytes[at] = char(bytes[at] ^ 0x10);
        QVERIFY(WriteBytes(archive + ".new", bytes) && QFile::remove(archive) && QFile::rename(archive + ".new", archive));
        const Outcome verified = program.Run({"-verify=Enc"});
        QVERIFY2(verified.exitCode == 1 && verified.out.contains("damaged or tampered with"), qPrintable(verified.out));
    }

    void passwordSources_data()
    {
        QTest::addColumn<QString>("passwordFile");  // "open": the file readable by others
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");          // "" when the run works
        QTest::newRow("file") << "private" << "" << "";
        QTest::newRow("file others can read") << "open" << "" << "can be read by others";
        QTest::newRow("command") << "" << QString("printf \"%s\\n\" '%1'").arg(QString::fromUtf8(Password)) << "";
        QTest::newRow("command that fails") << "" << "false" << "!!!The password command false failed";
        QTest::newRow("command that is not there") << "" << "/nonexistent/pass show x" << "could not be started";
        QTest::newRow("command with an open quote") << "" << "pass show 'x" << "a quote that is never closed";
        QTest::newRow("no source") << "" << "" << "!!!No password for the encrypted archives of Enc: none in the keyring";
    }

    void passwordSources()
    {
        QFETCH(QString, passwordFile);
        QFETCH(QString, command);
        QFETCH(QString, line);
        Program program;
        const QString target = program.folder.MakeFolder("target");
        SetData set = program.Set(target);
        set.PasswordFile = passwordFile.isEmpty() ? QString() : program.passwordFile;
        if (passwordFile == "open")
            QFile::setPermissions(program.passwordFile, QFile::permissions(program.passwordFile) | QFileDevice::ReadOther);
        set.PasswordCommand = command;
        WriteSetFile(program.folder.Path("Enc.ini"), set);
        const Outcome run = program.Run({"-set=Enc"});
        if (line.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.out));
            QCOMPARE(Tool("bsdtar", {"-xOf", target + "/Enc.zip", "--passphrase", QString::fromUtf8(Password)}).first, 0);
        } else {
            QVERIFY2(run.exitCode == 1 && run.out.contains(line), qPrintable(run.out));
            // Failures also go to standard error: on standard output the log says it once.
            QCOMPARE(run.stdOut.count("!!!"), 1);
            QVERIFY(Archives(target).isEmpty());
        }
        QVERIFY(!run.out.toUtf8().contains(Password));
    }
};

QTEST_GUILESS_MAIN(EncryptedArchivesTest)
#include "test_encryptedarchives.moc"
