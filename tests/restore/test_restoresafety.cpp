// Restores into a destination another user can write to: links planted in it before and during
// the restore (an inotify-driven racer run as a second user) never lead a write outside it; link
// and device entries of an archive are made only as links that stay inside, or refused. A verify
// or restore killed half-way has what it left removed by the next run of the set, which says so.
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/BackupContents.h"
#include "restore/RestoreJob.h"
#include "restore/support_restore.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <csignal>

#include <QLocale>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr FileTimeNs Second = 1000000000;

// Watches a folder tree with inotify; every folder made in it is swapped for a link to a victim
// folder ("folders"), or every hidden file for a link to a victim file ("files").
const char* const Racer = R"PY(
import ctypes, os, select, struct, sys, time
root, mode, victim, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
watches = {}
def watch(path):
    wd = libc.inotify_add_watch(fd, path.encode('utf-8', 'surrogateescape'), 0x100 | 0x80)  # IN_CREATE | IN_MOVED_TO
    if wd >= 0:
        watches[wd] = path
for folder, _, _ in os.walk(root):
    watch(folder)
print('ready', flush=True)
swaps = 0
end = time.time() + seconds
while time.time() < end:
    if not select.select([fd], [], [], 0.1)[0]:
        continue
    data = os.read(fd, 65536)
    i = 0
    while i < len(data):
        wd, mask, cookie, size = struct.unpack_from('iIII', data, i)
        name = data[i + 16:i + 16 + size].rstrip(b'\0').decode('utf-8', 'surrogateescape')
        i += 16 + size
        path = os.path.join(watches.get(wd, root), name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                if mode == 'folders':
                    os.rename(path, path + '.moved')
                    os.symlink(victim, path)
                    swaps += 1
                else:
                    watch(path)
            elif mode == 'files' and name.startswith('.ferrilo-'):
                os.unlink(path)
                os.symlink(victim, path)
                swaps += 1
        except OSError:
            pass
print('swaps', swaps, flush=True)
)PY";

// The user that plays the attacker when the tests run as root, made when missing.
QString AttackerUser()
{
    if (::geteuid() != 0)
        return QString();
    const QString name = QStringLiteral("ferrilo-attacker");
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), name}) != 0)
        QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                      QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name});
    return name;
}

// Runs python code with arguments; its standard output.
QByteArray Python(const QString& code, const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + arguments);
    process.waitForFinished(60000);
    if (process.exitCode() != 0)
        qWarning("python: %s", process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// Writes a zip archive whose entries are given as name, Unix mode (with the file type) and data.
void WriteArchive(const QString& path, const QList<std::tuple<QString, unsigned, QByteArray>>& entries)
{
    QStringList arguments{path};
    for (const auto& [name, mode, data] : entries)
        arguments << name << QString::number(mode, 8) << QString::fromLatin1(data.toHex());
    Python(QStringLiteral("import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                          "    a = sys.argv[2:]\n"
                          "    for i in range(0, len(a), 3):\n"
                          "        info = zipfile.ZipInfo(a[i], (2020, 1, 1, 0, 0, 0))\n"
                          "        info.create_system = 3\n"
                          "        info.external_attr = int(a[i + 1], 8) << 16\n"
                          "        z.writestr(info, bytes.fromhex(a[i + 2]))\n"),
           arguments);
}

QStringList Texts(const MemoryLogPane& log)
{
    QStringList texts;
    for (const QString& line : log.Lines())
        texts.append(line.mid(QStringLiteral("Docs: ").size()));
    return texts;
}

bool IsLink(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

class RestoreSafetyTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        // Another user must reach the folders below.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    void cleanupTestCase() { RemoveTree(dir.path()); }

    // One archive of a Single backup restored into a destination where links wait.
    void linksInTheDestination_data()
    {
        QTest::addColumn<QString>("plant");   // what is put into the destination first
        QTest::addColumn<QString>("entry");   // the archive entry restored
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("line");    // the "!!!" line's reason, "" for a restored file
        const QByteArray text("restored text\n");
        QTest::newRow("folder on the way is a link") << "docs->outside" << "docs/a.txt" << 0100644u << text
                                                     << "a link is there, not followed";
        QTest::newRow("deeper folder is a link") << "docs/sub->outside" << "docs/sub/a.txt" << 0100644u << text
                                                 << "a link is there, not followed";
        QTest::newRow("file name is a link") << "docs/a.txt->outside/secret" << "docs/a.txt" << 0100644u << text
                                             << "a link is there, not followed";
        QTest::newRow("link entry inside") << "" << "docs/sub/l" << 0120777u << QByteArray("../a.txt") << "";
        QTest::newRow("link entry absolute") << "" << "docs/l" << 0120777u << QByteArray("/etc/passwd")
                                             << "outside the restored files";
        QTest::newRow("link entry climbing out") << "" << "docs/l" << 0120777u << QByteArray("../../x")
                                                 << "outside the restored files";
        QTest::newRow("device entry") << "" << "docs/dev" << 0020666u << QByteArray() << "a device, FIFO or socket";
        QTest::newRow("file world-writable") << "" << "docs/w.txt" << 0100666u << text << "";
        // Made folder by folder, as the walk reads them.
        QTest::newRow("path past 4096 bytes") << "" << (QString(250, u'd') + "/").repeated(20) + "f.txt" << 0100644u
                                              << text << "";
    }
    void linksInTheDestination()
    {
        QFETCH(QString, plant);
        QFETCH(QString, entry);
        QFETCH(unsigned, mode);
        QFETCH(QByteArray, data);
        QFETCH(QString, line);
        const QString root = dir.path() + "/links";
        // rm takes paths of any length.
        QProcess::execute("rm", {"-rf", "--", root});
        const QString outside = root + "/outside";
        const QString dest = root + "/dest";
        PutFile(outside + "/secret", "root only\n");
        MakeFolders(dest);
        if (!plant.isEmpty()) {
            const QStringList parts = plant.split("->");
            MakeFolders(FolderPart(dest + "/" + parts[0]));
            QVERIFY(::symlink(PathBytes(root + "/" + parts[1]).constData(), PathBytes(dest + "/" + parts[0]).constData()) == 0);
        }
        const QString archive = root + "/Docs.zip";
        WriteArchive(archive, {{entry, mode, data}});
        BackupInfo backup;
        backup.Path = archive;
        backup.Name = "Docs.zip";
        backup.Archive = true;
        SetData set = MakeSet("Docs", root, {}, 1, 0, 0, 0);
        const BackupContents contents = ReadBackup(backup, set);
        QCOMPARE(contents.Files.size(), std::size_t(1));

        RestoreRequest request;
        request.From = set;
        request.Files = contents.Files;
        request.Folder = dest;
        request.Overwrite = OverwriteChoice::Always;
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        const QStringList faults = Texts(log).filter("!!!");
        // Nothing outside the destination changed, whatever happened inside.
        QCOMPARE(FilesUnder(outside), QStringList{outside + "/secret"});
        QCOMPARE(GetFile(outside + "/secret"), QByteArray("root only\n"));
        const QString restored = dest + "/" + entry;
        if (line.isEmpty()) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
            QCOMPARE(summary.Restored, 1);
            if ((mode & 0170000) == 0120000) {
                QVERIFY(IsLink(restored));
                QCOMPARE(QFile::symLinkTarget(restored), QFileInfo(dest + "/docs/a.txt").absoluteFilePath());
            } else {
                QCOMPARE(GetFile(restored), data);
                // A world-writable file stays one; only the type decides, never the bits alone.
                struct stat st {};
                if (PathBytes(restored).size() < PATH_MAX) {
                    QVERIFY(::stat(PathBytes(restored).constData(), &st) == 0);
                    QCOMPARE(st.st_mode & 0777, mode & 0777);
                }
            }
        } else {
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults[0].contains(line), qPrintable(faults[0]));
            QCOMPARE(summary.Failed, 1);
            if (plant.isEmpty())
                QVERIFY(!QFileInfo::exists(restored) && !IsLink(restored));
        }
        // No hidden file stays behind.
        for (const QString& file : FilesUnder(dest))
            QVERIFY2(!NamePart(file).startsWith(".ferrilo-"), qPrintable(file));
        QProcess::execute("rm", {"-rf", "--", root});
    }

    // The real program killed in the middle of reading a big file, then run again.
    void leftovers_data()
    {
        QTest::addColumn<QString>("command");  // what is killed
        QTest::addColumn<bool>("ftp");
        QTest::newRow("restore of a copy") << "-restore=Docs" << false;
        QTest::newRow("restore from a server") << "-restore=Docs" << true;
        QTest::newRow("verify of a server's archive") << "-verify=Docs" << true;
    }
    void leftovers()
    {
        QFETCH(QString, command);
        QFETCH(bool, ftp);
        const QString root = dir.path() + "/left";
        RemoveTree(root);
        const QString program = root + "/bin/ferrilo";
        MakeFolders(root + "/bin");
        MakeFolders(root + "/tmp");
        MakeFolders(root + "/bak");
        QVERIFY(QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        PutFile(root + "/src/docs/big.bin", QByteArray(1 << 20, 'b').repeated(150), 1600000000 * Second);
        FtpTestServer server;
        QString target = root + "/bak";
        if (ftp) {
            QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
            target = ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak")
                                            .arg(FtpTestServer::User, FtpTestServer::Password)
                                            .arg(server.Port()));
        }
        // A Single archive on the server, plain copies in a folder.
        SetData set = MakeSet("Docs", target, {root + "/src/docs"}, ftp ? 1 : 0, ftp ? 0 : 1, 0, 0);
        set.UseTemp = ftp ? 1 : 0;
        AppData settings;
        settings.TempPath = root + "/tmp";
        const BackupRun run = Backup(set, settings);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Lines.join('\n')));
        WriteSetFile(SetFilePath(program, "Docs"), run.Set);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", root + "/tmp");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        const QString dest = root + "/dest";
        const auto start = [&](QProcess& process, const QString& what) {
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, QStringList{what} + (what.startsWith("-restore") ? QStringList{"-to=" + dest}
                                                                                     : QStringList{}));
        };
        // Killed as soon as a file of its own is there, half-written.
        const auto leftovers = [&] {
            QStringList found;
            for (const QString& file : FilesUnder(root + "/tmp") + FilesUnder(dest))
                found.append(file);
            return found;
        };
        QProcess killed;
        start(killed, command);
        QElapsedTimer clock;
        clock.start();
        while (leftovers().isEmpty() && killed.state() != QProcess::NotRunning && clock.elapsed() < 60000)
            QTest::qSleep(2);
        QVERIFY2(!leftovers().isEmpty(), killed.readAll().constData());
        ::kill(pid_t(killed.processId()), SIGKILL);
        killed.waitForFinished();
        QVERIFY(!leftovers().isEmpty());

        QProcess next;
        start(next, "-verify=Docs");
        QVERIFY(next.waitForFinished(120000));
        const QString output = QString::fromUtf8(next.readAll());
        QVERIFY2(output.contains(QRegularExpression("Docs: Removed \\d+ temporary files? left by an earlier run that did not end")),
                 qPrintable(output));
        QVERIFY2(output.contains("Docs: Verified 1 files"), qPrintable(output));
        QCOMPARE(next.exitCode(), 0);
        QCOMPARE(leftovers(), QStringList());
    }

    // Files downloaded from a server into a destination that another user swaps links into as the
    // files appear: neither the victim file nor the victim folder ever changes.
    void downloadRace_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("rounds");
        QTest::newRow("hidden files swapped for links") << "files" << 12;
        QTest::newRow("folders swapped for links") << "folders" << 6;
    }
    void downloadRace()
    {
        QFETCH(QString, mode);
        QFETCH(int, rounds);
        const QString root = dir.path() + "/race";
        RemoveTree(root);
        MakeFolders(root + "/tmp");
        qputenv("TMPDIR", PathBytes(root + "/tmp"));
        AppData settings;
        settings.TempPath = root + "/tmp";
        const QString src = root + "/src";
        PutFile(src + "/docs/a.txt", NoiseBytes(3 << 20, 7), 1600000000 * Second);
        PutFile(src + "/docs/sub/b.txt", "small", 1600000000 * Second);
        const QString victimFolder = root + "/victim";
        PutFile(victimFolder + "/passwd", "root:x:0:0\n");
        ::chmod(PathBytes(victimFolder).constData(), 0755);
        ::chmod(PathBytes(victimFolder + "/passwd").constData(), 0644);
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        SetData set = MakeSet("Docs",
                              ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak")
                                                     .arg(FtpTestServer::User, FtpTestServer::Password)
                                                     .arg(server.Port())),
                              {src + "/docs"}, 0, 1, 0, 0);
        set.UseTemp = 1;
        const BackupRun run = Backup(set, settings);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Lines.join('\n')));
        const std::vector<BackupInfo> backups = ListBackups(run.Set);
        QCOMPARE(backups.size(), std::size_t(1));
        const BackupContents contents = ReadBackup(backups[0], run.Set);
        QCOMPARE(contents.Files.size(), std::size_t(2));

        const QString attacker = AttackerUser();
        int swapped = 0;
        for (int round = 0; round < rounds; ++round) {
            const QString dest = root + "/dest";
            RemoveTree(dest);
            // The folders are there already, the other user's to write in: the hidden files come at once.
            MakeFolders(mode == "files" ? dest + "/docs/sub" : dest);
            for (const QString& folder : {dest, dest + "/docs", dest + "/docs/sub"})
                ::chmod(PathBytes(folder).constData(), 0777);
            QProcess racer;
            racer.setProcessChannelMode(QProcess::MergedChannels);
            QStringList arguments{"-c", Racer, dest, mode, mode == "files" ? victimFolder + "/passwd" : victimFolder, "30"};
            if (attacker.isEmpty()) {
                racer.start("/usr/bin/python3", arguments);
            } else {
                racer.start("setpriv", QStringList{"--reuid=" + attacker, "--regid=" + attacker, "--clear-groups",
                                                   "/usr/bin/python3"} + arguments);
            }
            QVERIFY(racer.waitForReadyRead(10000));
            const QByteArray first = racer.readLine().trimmed();
            QVERIFY2(first == "ready", (first + racer.readAll()).constData());

            RestoreRequest request;
            request.Files = contents.Files;
            request.Folder = dest;
            request.Overwrite = OverwriteChoice::Always;
            request.From = run.Set;
            MemoryLogPane log;
            RestoreJob("Docs", request, log).Run();
            racer.kill();
            racer.waitForFinished();

            QCOMPARE(GetFile(victimFolder + "/passwd"), QByteArray("root:x:0:0\n"));
            QCOMPARE(FilesUnder(victimFolder), QStringList{victimFolder + "/passwd"});
            const QStringList faults = Texts(log).filter("!!!");
            if (!faults.isEmpty())
                ++swapped;
            // What was restored is whole; what was refused is named. A folder the racer moved
            // away after the restore had opened it holds the file (written through the open
            // folder, never through the link put in its place).
            QString a = dest + "/docs/a.txt";
            if (!(QFileInfo(a).isFile() && !IsLink(a)) && QFileInfo(dest + "/docs.moved/a.txt").isFile())
                a = dest + "/docs.moved/a.txt";
            if (QFileInfo(a).isFile() && !IsLink(a))
                QCOMPARE(GetFile(a), NoiseBytes(3 << 20, 7));
            else
                QVERIFY2(!faults.isEmpty(), qPrintable(Texts(log).join('\n')));
        }
        // The racer must have won its race some of the time, or the test proved nothing.
        QVERIFY2(swapped > 0, "the racer never swapped anything in time");
    }
};

QTEST_GUILESS_MAIN(RestoreSafetyTest)
#include "test_restoresafety.moc"
