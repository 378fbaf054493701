// Verify on demand: a whole backup passes; a flipped byte in an archive entry, a cut archive, a copy
// changed after the backup and a copy gone are each caught and named; so is every backup restore
// could not bring back whole (an entry or archive missing, names restore refuses, a link in the
// backup's place, a source the run would take that the backup lacks), while a user's file whose
// name looks like a temporary one is verified.
#include "platform/PathBytes.h"
#include "restore/VerifyJob.h"
#include "restore/support_restore.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns whole seconds into the nanoseconds of FileTimeNs: 1600000000 * Second is 1.6e18, which
// needs a 64-bit type.
constexpr FileTimeNs Second = 1000000000;

// Cuts six characters off each line without checking what they are, so it fits only logs of a set
// named "Docs". The order of the lines stays, which lets a test look at the first and last.
QStringList Texts(const MemoryLogPane& log)
{
    QStringList texts;
    for (const QString& line : log.Lines())
        texts.append(line.mid(QStringLiteral("Docs: ").size()));
    return texts;
}


// Rewrites the zip archive at path through Python's zipfile: entries whose names end in drop are
// left out, and an entry is added for each name of add.
void RewriteArchive(const QString& path, const QString& drop, const QStringList& add)
{
    // With -c, Python's argv[1] is path, argv[2] is drop and the added names start at argv[3]. All
    // entries are read into memory first, because opening the archive with 'w' empties it. An
    // empty drop needs its own test in the script: every name ends with the empty string, so all
    // entries would be left out.
    QProcess python;
    python.start("/usr/bin/python3",
                 QStringList{"-c",
                             "import sys, zipfile\n"
                             "old = zipfile.ZipFile(sys.argv[1]).infolist()\n"
                             "data = {i.filename: zipfile.ZipFile(sys.argv[1]).read(i) for i in old}\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    for i in old:\n"
                             "        if not (sys.argv[2] and i.filename.endswith(sys.argv[2])):\n"
                             "            z.writestr(i, data[i.filename])\n"
                             "    for name in sys.argv[3:]:\n"
                             "        z.writestr(name, b'x')\n",
                             path, drop} + add);
    python.waitForFinished();
    // A failed QCOMPARE returns from this helper only. The calling test goes on with the archive
    // as it is, though it is already marked as failed.
    QCOMPARE(python.exitCode(), 0);
}

}  // namespace

// Each test makes its own backup under dir, harms it or leaves it whole, then compares the log and
// the summary of a VerifyJob. src and target are filled in by BackedUp or by the test itself, so
// nothing may use them before that.
class VerifyTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString src;
    QString target;

    // Returns the set as the run left it, not the one passed in. A failed backup ends the whole
    // program through qFatal, since QVERIFY returns without a value and cannot stand in a function
    // that returns one.
    SetData BackedUp(int compress, int targetType)
    {
        // The rows share dir, so an archive, link or pipe left by the row before must go first.
        RemoveTree(dir.path());
        src = dir.path() + "/src";
        target = dir.path() + "/bak";
        MakeFolders(target);
        // These four files are what the "verified" column counts. The repeated text makes a.txt
        // 18000 bytes long, which leaves room to cut it or change a byte inside.
        PutFile(src + "/docs/a.txt", QByteArray("alpha\n").repeated(3000), 1600000000 * Second);
        PutFile(src + "/docs/sub/b.txt", QByteArray("beta\n").repeated(2000), 1600000000 * Second);
        PutFile(src + "/docs/c.txt", "gamma", 1600000000 * Second);
        // A user's own file, named as the program's temporary files are.
        PutFile(src + "/docs/.ferrilo-x", "mine", 1600000000 * Second);
        SetData set = MakeSet("Docs", target, {src + "/docs"}, compress, targetType, 0, 0);
        const BackupRun run = Backup(set);
        if (run.Outcome != RunOutcome::Completed)
            qFatal("backup failed: %s", qPrintable(run.Lines.join('\n')));
        return run.Set;
    }

private slots:
    // Keeps numbers formatted through the default locale the same on every machine, as the log
    // lines are compared word for word.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void damage_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("fault");  // what the one failure line says, "" for none
        // Files that still pass. Damage to one of the four leaves 3, an extra entry, link or pipe
        // leaves all 4, and losing the only archive leaves 0.
        QTest::addColumn<int>("verified");
        QTest::newRow("single whole") << 1 << 0 << "" << "" << 4;
        QTest::newRow("multi whole") << 1 << 1 << "" << "" << 4;
        QTest::newRow("copy whole") << 0 << 1 << "" << "" << 4;
        QTest::newRow("single flipped byte") << 1 << 0 << "flip" << "/docs/a.txt: " << 3;
        QTest::newRow("multi flipped byte") << 1 << 1 << "flip" << "/docs/a.txt: " << 3;
        QTest::newRow("single cut short") << 1 << 0 << "cut" << "not a zip archive, or cut short" << 0;
        // Each file has its own archive in this layout, so the cut costs only a.txt. The same cut
        // in the row above costs all four.
        QTest::newRow("multi cut short") << 1 << 1 << "cut" << "not a zip archive, or cut short" << 3;
        QTest::newRow("copy changed") << 0 << 1 << "change" << "a.txt: changed since the backup" << 3;
        QTest::newRow("copy gone") << 0 << 1 << "remove" << "a.txt: missing from the backup" << 3;
        QTest::newRow("single entry gone") << 1 << 0 << "drop" << "a.txt: missing from the backup" << 3;
        QTest::newRow("multi archive gone") << 1 << 1 << "remove" << "a.txt: missing from the backup" << 3;
        QTest::newRow("multi archive empty") << 1 << 1 << "empty" << "a.txt.zip: holds no file" << 3;
        QTest::newRow("multi holding nothing") << 1 << 1 << "nothing" << "holds no file" << 0;
        QTest::newRow("name leading out") << 1 << 0 << "../evil" << "leads out of its folder" << 4;
        // The entry's name becomes that of c.txt with "/inside" after it, so c.txt would have to
        // be a file and a folder at once.
        QTest::newRow("file and folder") << 1 << 0 << "FILE/inside" << "cannot be made" << 4;
        QTest::newRow("name too long") << 1 << 0 << QString(300, u'n') << "longer than 255 bytes" << 4;
        QTest::newRow("single is a link") << 1 << 0 << "link" << "a link in the target" << 0;
        QTest::newRow("multi is a link") << 1 << 1 << "link" << "a link in the target" << 0;
        QTest::newRow("link in a copy backup") << 0 << 1 << "plant" << "a link, not a file of the backup" << 4;
        QTest::newRow("folder link in a copy backup") << 0 << 1 << "plant folder" << "a link, not a file of the backup" << 4;
        QTest::newRow("fifo in a copy backup") << 0 << 1 << "fifo" << "pipe: not a file: not read" << 4;
        // The sources are walked as a run walks them: a link of the user's own to a file is a file
        // the run takes, so a backup without it lacks a file.
        QTest::newRow("copy lacks a linked source") << 0 << 1 << "source link" << "linked.txt: missing from the backup" << 4;
        QTest::newRow("single lacks a linked source") << 1 << 0 << "source link" << "linked.txt: missing from the backup" << 4;
    }
    void damage()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(QString, damage);
        QFETCH(QString, fault);
        QFETCH(int, verified);
        const SetData set = BackedUp(compress, targetType);
        // Both paths are worked out for every row, but only one that exists in the row's layout
        // may be used. Type 0 keeps everything in one Docs.zip, while type 1 with compression
        // gives each file its own archive.
        const QString archive = targetType == 0 ? target + "/Docs.zip" : target + "/Docs/docs/a.txt.zip";
        const QString copy = target + "/Docs/docs/a.txt";
        if (damage == "flip") {
            QVERIFY(FlipEntryByte(archive, "a.txt"));
        } else if (damage == "cut") {
            const QByteArray bytes = GetFile(archive);
            PutFile(archive, bytes.left(bytes.size() / 2));
        } else if (damage == "change") {
            QByteArray bytes = GetFile(copy);
            // Byte 10 is the last 'a' of the second "alpha", so the content differs while the size
            // stays 18000.
            bytes[10] = 'X';
            PutFile(copy, bytes);
        } else if (damage == "remove") {
            RemoveFile(compress ? archive : copy);
        } else if (damage == "drop") {
            // Entries are matched by the end of their names, and of the four files only a.txt ends
            // this way.
            RewriteArchive(archive, "a.txt", {});
        } else if (damage == "empty") {
            // The name ends in a slash, so the archive stays readable but holds just a folder
            // entry.
            RewriteArchive(archive, "a.txt", {"docs/"});
        } else if (damage == "nothing") {
            // Leaves the backup's folders in place without a file in them. This must give one
            // failure for the whole backup, not one for each of the four sources.
            RemoveTree(target + "/Docs");
            MakeFolders(target + "/Docs/docs");
        } else if (damage == "link") {
            // Another set's backup put in this one's place.
            const QString name = targetType == 0 ? "/Docs.zip" : "/Docs";
            // What the link leads to is the intact backup, moved out of the target. Were the link
            // followed, all four files would pass, so the expected 0 shows that it is refused.
            QVERIFY(QFile::rename(target + name, dir.path() + "/other"));
            QVERIFY(::symlink(PathBytes(dir.path() + "/other").constData(), PathBytes(target + name).constData()) == 0);
        } else if (damage == "source link") {
            // The file lies outside src/docs, so the walk can reach it only through the link. Both
            // are made after the backup: its four files still pass, and the linked one is the
            // single fault.
            PutFile(src + "/elsewhere/old.txt", "from before the backup", 1600000000 * Second);
            QVERIFY(::symlink(PathBytes(src + "/elsewhere/old.txt").constData(),
                              PathBytes(src + "/docs/linked.txt").constData()) == 0);
        } else if (damage == "plant") {
            // The link leads to a file that exists and can be read, so following it would not fail
            // by itself.
            QVERIFY(::symlink("/etc/passwd", PathBytes(target + "/Docs/docs/evil").constData()) == 0);
        } else if (damage == "plant folder") {
            QVERIFY(::symlink("/etc", PathBytes(target + "/Docs/docs/evil").constData()) == 0);
        } else if (damage == "fifo") {
            // Opening a pipe for reading waits until someone writes to it. A job that tried to
            // read this one would hang instead of failing.
            QVERIFY(::mkfifo(PathBytes(target + "/Docs/docs/pipe").constData(), 0600) == 0);
        } else if (!damage.isEmpty()) {
            // One more entry in the Single archive, named by the row ("FILE" stands for a file's entry).
            const QString file = src.mid(1) + "/docs/c.txt";
            // The damage text is itself the entry's name. Only the row with "FILE" is altered by
            // the replacement, which uses the source path without its leading slash, as the
            // archive's entries do.
            RewriteArchive(archive, "", {QString(damage).replace("FILE", file)});
        }

        MemoryLogPane log;
        const VerifySummary summary = VerifyJob(set, log).Run();
        const QStringList texts = Texts(log);
        RemoveTree(dir.path() + "/other");
        QCOMPARE(texts.first(), QStringLiteral("Verifying"));
        QCOMPARE(texts.last(), QStringLiteral("Verified %1 files").arg(verified));
        QCOMPARE(summary.Verified, verified);
        const QStringList faults = texts.filter("!!!");
        if (fault.isEmpty()) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
            QVERIFY(summary.Ok());
        } else {
            // One damage must give exactly one line, with no follow-up faults for the same file.
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults[0].contains(fault), qPrintable(faults[0]));
            QCOMPARE(summary.Failed, 1);
        }
    }

    void flippedByteInTheLastOfThousandsIsNamed()
    {
        RemoveTree(dir.path());
        src = dir.path() + "/src";
        target = dir.path() + "/bak";
        MakeFolders(target);
        // The names are padded to four digits and spread over 29 folders: 2999 goes to
        // d12/f2999.txt, with 50 + 199 = 249 lines.
        for (int i = 0; i < 3000; ++i)
            PutFile(QStringLiteral("%1/docs/d%2/f%3.txt").arg(src).arg(i % 29).arg(i, 4, 10, QChar(u'0')),
                    QByteArray("entry ").append(QByteArray::number(i)).append('\n').repeated(50 + i % 200),
                    1600000000 * Second);
        const SetData set = Backup(MakeSet("Docs", target, {src + "/docs"}, 1, 0, 0, 0)).Set;
        const QString archive = target + "/Docs.zip";
        const BackupContents contents = ReadBackup(ListBackups(set).front(), set);
        QCOMPARE(contents.Files.size(), std::size_t(3000));
        // Taken from the list that ReadBackup gives, so the test does not depend on how the
        // numbered files are ordered there.
        const QString last = contents.Files.back().OriginalPath;
        QVERIFY(FlipEntryByte(archive, PathBytes(last.mid(1))));
        MemoryLogPane log;
        const VerifySummary summary = VerifyJob(set, log).Run();
        QCOMPARE(summary.Failed, 1);
        QCOMPARE(summary.Verified, 2999);
        const QStringList faults = Texts(log).filter(QStringLiteral("!!!"));
        QCOMPARE(faults.size(), 1);
        // The line must begin with the file's full path and also name the archive that holds it.
        QVERIFY2(faults[0].startsWith(QStringLiteral("!!!Verify failed: %1: ").arg(ReadablePath(last))), qPrintable(faults[0]));
        QVERIFY2(faults[0].contains(ReadablePath(archive)), qPrintable(faults[0]));
    }

    // The target folder is never made. Having nothing to verify must count as one failure, not as
    // a success with 0 files.
    void noBackupIsAFault()
    {
        const SetData set = MakeSet("Docs", dir.path() + "/nowhere", {}, 1, 0, 0, 0);
        MemoryLogPane log;
        const VerifySummary summary = VerifyJob(set, log).Run();
        QCOMPARE(summary.Failed, 1);
        QVERIFY(Texts(log).filter("!!!Verify failed: ").size() == 1);
    }
};

QTEST_GUILESS_MAIN(VerifyTest)
#include "test_verify.moc"
