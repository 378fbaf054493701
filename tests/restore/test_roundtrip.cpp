// Back up a real tree in every layout, list the backup, restore it into a new folder and to the
// original places, and compare bytes and times with the sources; restores never overwrite unasked.
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/BackupList.h"
#include "restore/RestoreJob.h"
#include "restore/support_restore.h"

#include <QDir>
#include <QLocale>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <minizip/zip.h>
#include <sys/stat.h>

namespace {

// Turns whole seconds into the nanoseconds file times are counted in; 1600000000 * Second is
// 1.6e18, so the products need 64 bits.
constexpr FileTimeNs Second = 1000000000;

// What a restored file is checked against. Entries that name no mode get 0644, and MakeTree sets
// that mode on the file too, so the umask has no say.
struct Source {
    QByteArray Data;
    FileTimeNs Time;
    unsigned Mode = 0644;
};

}  // namespace

class RoundTripTest : public QObject {
    Q_OBJECT
private:
    // One folder serves all tests. A test that needs files empties it first, so nothing carries
    // over from the test before.
    QTemporaryDir dir;
    QString src;
    QString target;
    QMap<QString, Source> sources;  // by full path

    // oddName adds a file whose name is not UTF-8.
    void MakeTree(bool oddName = true)
    {
        // Removes the temporary folder itself along with its contents, so it has to be made again
        // before anything is put in it.
        RemoveTree(dir.path());
        MakeFolders(dir.path());
        src = dir.path() + "/src";
        target = dir.path() + "/bak";
        MakeFolders(target);
        QByteArray noise(200 * 1024, '\0');
        // The fixed seed gives the same 204800 bytes on every run, so a failure can be repeated.
        // Random bytes hardly compress, unlike the repeated text of a.txt.
        QRandomGenerator generator(15);
        for (char& c : noise)
            c = char(generator.bounded(256));
        sources.clear();
        sources[src + "/docs/a.txt"] = {QByteArray("alpha\n").repeated(500), 1600000000 * Second};
        // The odd nanoseconds show whether a plain copy keeps the full time; from an archive the
        // file must come back at exactly 1500000002 seconds. Its mode differs from the default, so
        // a lost mode shows as well.
        sources[src + "/docs/sub/b.bin"] = {noise, 1500000002 * Second + 123456789, 0640};
        sources[src + "/docs/sub/empty"] = {QByteArray(), 1400000000 * Second};
        if (oddName)
            sources[src + PathFromBytes("/docs/caf\xe9 \xff.txt")] = {"not UTF-8", 1300000000 * Second};
        sources[src + "/one.txt"] = {"a file item", 1200000000 * Second};
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            PutFile(it.key(), it->Data, it->Time);
            QCOMPARE(::chmod(PathBytes(it.key()).constData(), it->Mode), 0);
        }
    }

    // Where a source file lies in the backup's tree.
    QString TreePathOf(const QString& path, const SetData& set) const
    {
        // A Single archive holds full paths whatever FullTargetPath says; the other layouts do so
        // only when it is set. Just the leading slash goes: /x/src/one.txt lies at x/src/one.txt.
        if ((set.Compress != 0 && set.TargetType == 0) || set.FullTargetPath != 0)
            return path.mid(1);
        // Otherwise the tree starts at the name of the item's folder. For docs/a.txt the part up
        // to src is cut, leaving docs/a.txt; the file item one.txt counts from its own folder,
        // leaving src/one.txt.
        const QString base = path == src + "/one.txt" ? src : src + "/docs";
        return path.mid(FolderPart(base).size() + 1);
    }

    // The time a restored file must have. The integer division drops the rest: 1500000007 seconds
    // becomes 1500000006 for either compressed layout, while a plain copy's time passes through
    // unchanged.
    static FileTimeNs TimeAfter(const SetData& set, FileTimeNs time)
    {
        // An archive keeps DOS times: two-second steps, cut down.
        return set.Compress != 0 ? time / (2 * Second) * (2 * Second) : time;
    }

    // Checks every source against the place restoredOf gives for it and stops at the first
    // difference. It looks only at expected files, so callers count the files in the folder to
    // find extra ones.
    void CompareWithSources(const QMap<QString, QString>& restoredOf, const SetData& set)
    {
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            const QString restored = restoredOf.value(it.key());
            // Compared by hand so that a failure names the file instead of printing its bytes;
            // ReadablePath is needed because one name is not UTF-8.
            QVERIFY2(GetFile(restored) == it->Data, qPrintable(ReadablePath(restored)));
            QCOMPARE(ReadFileStatus(restored).ModTime, TimeAfter(set, it->Time));
            // Copies keep their sources' permission bits, and so do their restores.
            if (set.Compress == 0)
                QCOMPARE(SourceFile(restored).Mode(), it->Mode);
        }
    }

private slots:
    // Pins the default locale, so texts formatted through it come out the same on every machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    // QTemporaryDir cannot remove names that are not UTF-8.
    void cleanupTestCase() { RemoveTree(dir.path()); }

    // Three kinds, each with both path styles and with or without a timestamp, give twelve rows,
    // with names such as "Single,RelPath,NoTStamp".
    void everyLayout_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("fullPath");
        QTest::addColumn<int>("timestamp");
        const struct {
            const char* name;
            int compress;
            int targetType;
        } kinds[] = {{"Copy", 0, 1}, {"Single", 1, 0}, {"Multi", 1, 1}};
        for (const auto& kind : kinds) {
            for (int fullPath : {0, 1}) {
                for (int timestamp : {0, 1}) {
                    QTest::addRow("%s,%s,%s", kind.name, fullPath ? "FullPath" : "RelPath",
                                  timestamp ? "TStamp" : "NoTStamp")
                        << kind.compress << kind.targetType << fullPath << timestamp;
                }
            }
        }
    }
    void everyLayout()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, fullPath);
        QFETCH(int, timestamp);
        // Only plain copies get the name that is not UTF-8, so there are five sources for them and
        // four for the compressed layouts.
        MakeTree(compress == 0);
        SetData set = MakeSet("Docs", target, {src + "/docs", src + "/one.txt"}, compress, targetType,
                              fullPath, timestamp);
        set.LastRun = 45000.5;  // the timestamp in the target name comes from here
        const BackupRun run = Backup(set);
        QCOMPARE(run.Outcome, RunOutcome::Completed);

        const std::vector<BackupInfo> backups = ListBackups(set);
        QCOMPARE(backups.size(), std::size_t(1));
        // Multi compresses too, yet its backup must not be listed as one archive; only Single is.
        QCOMPARE(backups[0].Archive, compress != 0 && targetType == 0);
        QCOMPARE(NamePart(backups[0].Path).startsWith(timestamp ? "Docs_" : "Docs"), true);
        const BackupContents contents = ReadBackup(backups[0], set);
        QVERIFY(contents.Problems.empty());
        QCOMPARE(contents.Files.size(), std::size_t(sources.size()));

        // Into a new folder.
        RestoreRequest request;
        request.From = set;
        request.Files = contents.Files;
        // This folder does not exist yet; the restore has to make it. Overwrite is left at its
        // default, which the second run below relies on.
        request.Folder = dir.path() + "/Docs-restore";
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QCOMPARE(summary.Restored, int(sources.size()));
        QCOMPARE(summary.Failed, 0);
        QMap<QString, QString> restoredOf;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            restoredOf[it.key()] = request.Folder + '/' + TreePathOf(it.key(), set);
        CompareWithSources(restoredOf, set);
        QCOMPARE(FilesUnder(request.Folder).size(), sources.size());

        // Again into the same folder: every file is there, none is overwritten.
        const QString changed = restoredOf.first();
        PutFile(changed, "changed by the user");
        const RestoreSummary again = RestoreJob("Docs", request, log).Run();
        QCOMPARE(again.Restored, 0);
        QCOMPARE(again.Skipped, int(sources.size()));
        QCOMPARE(GetFile(changed), QByteArray("changed by the user"));
        QVERIFY(log.Lines().contains(QStringLiteral("Docs: Restored 0 files, skipped %1, failed 0").arg(sources.size())));

        // To the original places, once the sources are gone.
        RemoveTree(src);
        // Folder is still set in the request, so this also shows that ToOriginal takes precedence
        // over it. The sources had to go first, or the default choice would skip them all.
        request.ToOriginal = true;
        const RestoreSummary back = RestoreJob("Docs", request, log).Run();
        QCOMPARE(back.Restored, int(sources.size()));
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            restoredOf[it.key()] = it.key();
        CompareWithSources(restoredOf, set);
    }

    // An archive made elsewhere whose names climb out of the folder: those files are refused.
    void namesLeavingTheFolderAreRefused()
    {
        // Only the empty target folder is needed here; the set below has no sources, and its
        // backup is written by hand.
        MakeTree();
        const QString archive = target + "/Docs.zip";
        zipFile zip = zipOpen64(PathBytes(archive).constData(), APPEND_STATUS_CREATE);
        QVERIFY(zip);
        for (const char* name : {"../evil.txt", "ok/../../evil2.txt", "./dot.txt", "good.txt"}) {
            zip_fileinfo info{};
            // A DOS date packs years since 1980, month and day into the upper 16 bits: 40, 1 and 1
            // give 1 January 2020, at midnight since the lower bits are zero.
            info.dosDate = (40u << 25) | (1u << 21) | (1u << 16);
            QCOMPARE(zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
            QCOMPARE(zipWriteInFileInZip(zip, "data", 4), ZIP_OK);
            QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
        }
        QCOMPARE(zipClose(zip, nullptr), ZIP_OK);

        const SetData set = MakeSet("Docs", target, {}, 1, 0, 0, 0);
        RestoreRequest request;
        request.From = set;
        request.Files = ReadBackup(ListBackups(set).front(), set).Files;
        // Reading the backup lists all four names; refusing is the job's part.
        QCOMPARE(request.Files.size(), std::size_t(4));
        // One level deeper than the folder checked below, so that ../evil.txt would land in out
        // and be found. The name ./dot.txt would stay inside but is refused as well, which makes
        // three failures.
        request.Folder = dir.path() + "/out/inner";
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QCOMPARE(summary.Restored, 1);
        QCOMPARE(summary.Failed, 3);
        QCOMPARE(FilesUnder(dir.path() + "/out"), QStringList{request.Folder + "/good.txt"});
        QCOMPARE(log.Lines().filter("leads out of its folder").size(), 3);
    }

    // Stop during a restore: the file under way is not put in place, the rest are not begun.
    void thousandsOfFilesComeBackWhole()
    {
        // Enough files for several batches of the reader and of the syncs before the renames.
        RemoveTree(dir.path());
        src = dir.path() + "/src";
        target = dir.path() + "/bak";
        MakeFolders(target);
        const unsigned modes[] = {0644, 0600, 0755, 0640, 0444};
        QMap<QString, Source> many;
        for (int i = 0; i < 3000; ++i) {
            const QString path = QStringLiteral("%1/docs/d%2/f%3.txt").arg(src).arg(i % 37).arg(i);
            // Lengths run from 0 to 299 lines, so every 300th file is empty. Times are 7 seconds
            // apart, so odd ones occur that the archive must cut down.
            Source source{QByteArray("line ").append(QByteArray::number(i)).append('\n').repeated(i % 300),
                          (1500000000 + FileTimeNs(i) * 7) * Second, modes[i % 5]};
            // Six bytes 1500000 times make 9000000 bytes, far more than any other file here.
            if (i == 2500)
                source.Data = QByteArray("large\n").repeated(1500000);  // read apart, in pieces
            PutFile(path, source.Data, source.Time);
            // Set after writing, since mode 0444 would keep an ordinary user from writing the
            // file.
            QCOMPARE(::chmod(PathBytes(path).constData(), source.Mode), 0);
            many.insert(path, source);
        }
        const SetData set = MakeSet("Docs", target, {src + "/docs"}, 1, 0, 0, 0);
        QCOMPARE(Backup(set).Outcome, RunOutcome::Completed);
        RestoreRequest request;
        request.From = set;
        request.Files = ReadBackup(ListBackups(set).front(), set).Files;
        QCOMPARE(request.Files.size(), std::size_t(many.size()));
        request.Folder = dir.path() + "/out";
        MakeFolders(request.Folder);
        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QCOMPARE(summary.Restored, int(many.size()));
        QCOMPARE(summary.Failed, 0);
        QCOMPARE(FilesUnder(request.Folder).size(), many.size());
        for (auto it = many.cbegin(); it != many.cend(); ++it) {
            // A Single archive keeps full paths and the key starts with a slash, so the two are
            // simply joined.
            const QString restored = request.Folder + it.key();
            const FileStatus status = ReadFileStatus(restored);
            // Unlike CompareWithSources, this checks the permission bits of files from an archive
            // too.
            if (GetFile(restored) != it->Data || status.ModTime != TimeAfter(set, it->Time)
                || SourceFile(restored).Mode() != it->Mode)
                QFAIL(qPrintable(QStringLiteral("%1 differs from its source: %2 bytes of %3, time %4 for %5, mode %6 for %7")
                                     .arg(ReadablePath(restored))
                                     .arg(GetFile(restored).size())
                                     .arg(it->Data.size())
                                     .arg(status.ModTime)
                                     .arg(TimeAfter(set, it->Time))
                                     .arg(SourceFile(restored).Mode(), 0, 8)
                                     .arg(it->Mode, 0, 8)));
        }
        // One line per file, in the backup's order.
        QStringList expected;
        for (const BackupFile& file : request.Files)
            expected.append("Docs: " + ReadablePath(RestoreDestination(file, request)));
        QStringList lines = log.Lines();
        // Skips the log's opening line and leaves out whatever follows the files.
        lines = lines.mid(1, expected.size());
        QCOMPARE(lines, expected);
    }

    void stopEndsTheRestore()
    {
        MakeTree(false);
        const SetData set = MakeSet("Docs", target, {src + "/docs"}, 1, 0, 0, 0);
        QCOMPARE(Backup(set).Outcome, RunOutcome::Completed);
        RestoreRequest request;
        request.From = set;
        request.Files = ReadBackup(ListBackups(set).front(), set).Files;
        request.Folder = dir.path() + "/out";
        struct StopAtBytes : ProgressReporter {
            // Job and reporter need each other: the job takes the reporter when it is made, so
            // this pointer is filled in afterwards, and must be before Run.
            RestoreJob* Job = nullptr;
            // At the first bytes read: files are put in place in batches, after their data.
            void BytesDone(qint64 bytes) override
            {
                // Stop is called while Run is under way, and again at each later report of bytes,
                // so repeated calls must do no harm.
                if (bytes > 0)
                    Job->Stop();
            }
        } progress;
        MemoryLogPane log;
        RestoreJob job("Docs", request, log, &progress);
        progress.Job = &job;
        const RestoreSummary summary = job.Run();
        QVERIFY(summary.Stopped);
        // The archive holds three files, so at most two may have been put in place.
        QVERIFY(summary.Restored < int(request.Files.size()));
        // Only what the summary counts is there: no file half written, no hidden leftovers.
        QCOMPARE(FilesUnder(request.Folder).size(), qsizetype(summary.Restored));
        QVERIFY(log.Lines().contains("Docs: Aborted"));
    }

    void overwriteChoices_data()
    {
        // The choice travels as an int and is cast back when the request is filled in.
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("olderReplaced");
        QTest::addColumn<bool>("newerReplaced");
        QTest::newRow("never") << int(OverwriteChoice::Never) << false << false;
        QTest::newRow("if older") << int(OverwriteChoice::IfOlder) << true << false;
        QTest::newRow("always") << int(OverwriteChoice::Always) << true << true;
    }
    void overwriteChoices()
    {
        QFETCH(int, choice);
        QFETCH(bool, olderReplaced);
        QFETCH(bool, newerReplaced);
        MakeTree();
        const SetData set = MakeSet("Docs", target, {src + "/docs"}, 0, 1, 0, 0);
        QCOMPARE(Backup(set).Outcome, RunOutcome::Completed);
        RestoreRequest request;
        request.From = set;
        request.Files = ReadBackup(ListBackups(set).front(), set).Files;
        request.Folder = dir.path() + "/out";
        request.Overwrite = OverwriteChoice(choice);
        const QString older = request.Folder + "/docs/a.txt";     // backed-up time 1600000000
        const QString newer = request.Folder + "/docs/sub/b.bin";  // backed-up time 1500000002
        // The file on disk is older than its backup here and newer in the next line, so "if older"
        // must replace this one and leave the other.
        PutFile(older, "older", 1000000000 * Second);
        PutFile(newer, "newer", 1700000000 * Second);
        // Lists the files in the way before anything is restored; the two files missing from the
        // folder must not appear. Sorted, because the order is not what is tested.
        QStringList existing = ExistingDestinations(request);
        existing.sort();
        QCOMPARE(existing, QStringList({older, newer}));

        MemoryLogPane log;
        const RestoreSummary summary = RestoreJob("Docs", request, log).Run();
        QCOMPARE(GetFile(older) == sources[src + "/docs/a.txt"].Data, olderReplaced);
        QCOMPARE(GetFile(newer) == sources[src + "/docs/sub/b.bin"].Data, newerReplaced);
        QCOMPARE(summary.Skipped, int(!olderReplaced) + int(!newerReplaced));
        // one.txt is in sources but not in this set, which leaves four files: "never" restores
        // two, "if older" three and "always" four.
        QCOMPARE(summary.Restored, int(sources.size()) - 1 - summary.Skipped);
        QCOMPARE(summary.Failed, 0);
        // Nothing is left behind beside the files.
        QCOMPARE(FilesUnder(request.Folder).size(), sources.size() - 1);
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(RoundTripTest)
#include "test_roundtrip.moc"
