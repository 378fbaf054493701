// What a backup run writes where: the layout of every target kind, read back; compression masks;
// full paths; the timestamp; and job mode 0, which writes nothing.
#include "engine/support_run.h"
#include "platform/FileServices.h"
#include "zip/ZipReader.h"

#include <QDir>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a small source tree in a temporary folder, runs backup sets over it and reads the target
// back from disk. The tree made by initTestCase is shared and stays unchanged, while init empties
// the target and temp folders before each test function and data row, so a row sees only what its
// own runs wrote. Most tests form a set with DocsSet or CopySet, pass it to RunSet, check the
// outcome and then compare exact file lists, contents or zip entries. The _data methods supply the
// rows for the test of the same name.
struct Options {
    int Compress;
    int TargetType;
    int UseTemp;
};

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString data;    // holds the item docs
    // Target and temp lie beside data in dir, so emptying them never touches the sources.
    QString target;
    QString temp;

    // Compress 0 gives plain copies whatever targetType is; with compress 1, targetType 1 gives an
    // archive per source file and 0 a single Docs.zip.
    SetData DocsSet(int compress, int targetType, int useTemp)
    {
        SetData set = CopySet("Docs", target, {data + "/docs"});
        set.Compress = compress;
        set.TargetType = targetType;
        set.UseTemp = useTemp;
        return set;
    }

private slots:
    void initTestCase()
    {
        // Fixes what a default-constructed QLocale gives, so text formatted through it does not
        // vary with the machine; fullPathAndTimestamp expects the month as Jan.
        QLocale::setDefault(QLocale::c());
        data = dir.path() + "/data";
        WriteFile(data + "/docs/sub/f.txt", QByteArray(3000, 'f'));
        WriteFile(data + "/docs/g.txt", "gee");
        // A modification time with nanoseconds: copies must carry it whole.
        SetModificationTime(data + "/docs/sub/f.txt", 1300000000123456789);
    }
    // Qt Test calls this before every data row too. The folders are removed first and then made
    // again, so both exist and are empty when a run starts.
    void init()
    {
        target = dir.path() + "/bak";
        temp = dir.path() + "/temp";
        QDir(target).removeRecursively();
        QDir(temp).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(temp));
    }

    // The written lists are compared as a whole, so their order must be the one FilesBelow
    // returns, and an extra file fails a row just as a missing one does.
    void layoutOfEveryTargetKind_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<QStringList>("written");  // below the target
        QTest::newRow("Copy") << 0 << 1 << 0 << QStringList{"Docs/docs/g.txt", "Docs/docs/sub/f.txt"};
        QTest::newRow("Copy, temp has no effect") << 0 << 1 << 1
                                                  << QStringList{"Docs/docs/g.txt", "Docs/docs/sub/f.txt"};
        // A hand-edited set (the dialog never writes it): plain copies are one file per source file.
        QTest::newRow("Copy into one target") << 0 << 0 << 0 << QStringList{"Docs/docs/g.txt", "Docs/docs/sub/f.txt"};
        // The archive name keeps the source's extension and adds .zip to it, so g.txt becomes
        // g.txt.zip.
        QTest::newRow("Zip Multi") << 1 << 1 << 0 << QStringList{"Docs/docs/g.txt.zip", "Docs/docs/sub/f.txt.zip"};
        QTest::newRow("Zip Multi temp") << 1 << 1 << 1
                                        << QStringList{"Docs/docs/g.txt.zip", "Docs/docs/sub/f.txt.zip"};
        QTest::newRow("Zip Single") << 1 << 0 << 0 << QStringList{"Docs.zip"};
        QTest::newRow("Zip Single temp") << 1 << 0 << 1 << QStringList{"Docs.zip"};
    }
    void layoutOfEveryTargetKind()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, useTemp);
        QFETCH(QStringList, written);
        const RunResult run = RunSet(DocsSet(compress, targetType, useTemp), JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(FilesBelow(target), written);
        QCOMPARE(FilesBelow(temp), QStringList());  // every temporary archive went to the target

        const QString f = data + "/docs/sub/f.txt";
        const QString g = data + "/docs/g.txt";
        // Compress is tested before TargetType because the row "Copy into one target" has
        // TargetType 0 and still leaves plain files, not a Docs.zip.
        if (compress == 0) {
            QCOMPARE(ReadFile(target + "/Docs/docs/sub/f.txt"), ReadFile(f));
            QCOMPARE(ReadFile(target + "/Docs/docs/g.txt"), ReadFile(g));
            // The time set in initTestCase is 1300000000 seconds and 123456789 nanoseconds, so a
            // copy that kept whole seconds only would differ here.
            QCOMPARE(ReadFileStatus(target + "/Docs/docs/sub/f.txt").ModTime, ReadFileStatus(f).ModTime);
            QCOMPARE(ReadFileStatus(target + "/Docs/docs/g.txt").ModTime, ReadFileStatus(g).ModTime);
        } else if (targetType == 1) {
            for (const QString& source : {f, g}) {
                // The 6 is the length of "/docs/": for f the rest is sub/f.txt, and the archive
                // opened is Docs/docs/sub/f.txt.zip.
                const QList<ZipEntry> entries = ReadZip(target + "/Docs/docs/" + source.mid(data.size() + 6) + ".zip");
                QCOMPARE(entries.size(), 1);
                QCOMPARE(entries[0].Name, ZlibZip::EntryName(source));
                QCOMPARE(entries[0].Data, ReadFile(source));
            }
        } else {
            const QList<ZipEntry> entries = ReadZip(target + "/Docs.zip");
            QCOMPARE(entries.size(), 2);
            // The order of the entries does not matter: one that is not named as f has to be named
            // as g.
            for (const ZipEntry& entry : entries) {
                const QString source = entry.Name == ZlibZip::EntryName(f) ? f : g;
                QCOMPARE(entry.Name, ZlibZip::EntryName(source));
                QCOMPARE(entry.Data, ReadFile(source));
            }
        }
    }

    // Archives of their own are put in place in batches (one sync of the disk for many): every one
    // of more files than a batch holds arrives whole, a second run replaces each, and no hidden
    // archive stays behind.
    void manyArchivesOfTheirOwnArriveWhole()
    {
        const QString many = dir.path() + "/many";
        constexpr int count = 600;
        // The target is not emptied between the rounds, so the second one meets the archives of
        // the first.
        for (int round = 0; round < 2; ++round) {
            // Files are spread over the folders d0 to d6: number 10 is d3/f10.txt and holds 10000
            // in the first round and 10001 in the second. No two files or rounds share a content,
            // so a mixed-up or stale archive shows.
            for (int i = 0; i < count; ++i)
                WriteFile(many + QStringLiteral("/d%1/f%2.txt").arg(i % 7).arg(i), QByteArray::number(i * 1000 + round));
            SetData set = CopySet("Many", target, {many});
            // TargetType stays as CopySet leaves it; the checks below rely on that meaning one
            // archive per file.
            set.Compress = 1;
            const RunResult run = RunSet(set, JobModeBackup, AppData{temp});
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            const QStringList written = FilesBelow(target);
            // In the second round this must still be 600: archives added beside the old ones would
            // raise it.
            QCOMPARE(written.size(), count);
            for (int i = 0; i < count; ++i) {
                const QString source = many + QStringLiteral("/d%1/f%2.txt").arg(i % 7).arg(i);
                ZipReader archive(target + "/Many/many/" + source.mid(many.size() + 1) + ".zip");
                QCOMPARE(archive.Entries().size(), std::size_t(1));
                // Hides the member of the same name, which is the source folder. ReadEntry hands
                // the content to the callback, which appends, so it may come in several pieces.
                QByteArray data;
                archive.ReadEntry(0, [&data](const char* bytes, qint64 size) { data.append(bytes, size); });
                QCOMPARE(data, QByteArray::number(i * 1000 + round));
            }
        }
    }

    void emptySetWritesAnEmptySingleArchive_data()
    {
        QTest::addColumn<int>("useTemp");
        QTest::newRow("in the target") << 0;
        QTest::newRow("through the temp folder") << 1;
    }
    // A set without items still completes and leaves a Docs.zip with no entries, on both ways to
    // the target, while the run reports that all files were current.
    void emptySetWritesAnEmptySingleArchive()
    {
        QFETCH(int, useTemp);
        SetData set = DocsSet(1, 0, useTemp);
        set.Items.Clear();
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp});
        QCOMPARE(run.Texts, (QStringList{"Starting", "All files were current", "Finished"}));
        QCOMPARE(ReadZip(target + "/Docs.zip").size(), 0);
        QCOMPARE(FilesBelow(temp), QStringList());
    }

    // Methods are those of the zip format: 8 is deflated, 0 is stored. With no include mask every
    // file is compressed; an exclude mask wins over an include mask, so a.txt is stored when both
    // *.txt and a.* match it. The mask *.JPG also matches b.jpg, as case does not count.
    void compressionMasks_data()
    {
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QStringList>("compressInclude");
        QTest::addColumn<QStringList>("compressExclude");
        QTest::addColumn<int>("txtMethod");
        QTest::addColumn<int>("jpgMethod");
        QTest::newRow("Multi, include *.txt") << 1 << QStringList{"*.txt"} << QStringList() << 8 << 0;
        QTest::newRow("Multi, exclude *.JPG") << 1 << QStringList() << QStringList{"*.JPG"} << 8 << 0;
        QTest::newRow("Multi, exclude after include") << 1 << QStringList{"*.txt"} << QStringList{"a.*"} << 0 << 0;
        QTest::newRow("Multi, no masks") << 1 << QStringList() << QStringList() << 8 << 8;
        QTest::newRow("Single ignores them") << 0 << QStringList{"*.txt"} << QStringList{"*.jpg"} << 8 << 8;
    }
    void compressionMasks()
    {
        QFETCH(int, targetType);
        QFETCH(QStringList, compressInclude);
        QFETCH(QStringList, compressExclude);
        QFETCH(int, txtMethod);
        QFETCH(int, jpgMethod);
        const QString media = dir.path() + "/media";
        // Runs of one byte shrink well, so a stored entry cannot be put down to data that deflate
        // fails to reduce.
        WriteFile(media + "/a.txt", QByteArray(5000, 'a'));
        WriteFile(media + "/b.jpg", QByteArray(5000, 'b'));
        SetData set = CopySet("Media", target, {media});
        set.Compress = 1;
        set.TargetType = targetType;
        for (const QString& mask : compressInclude)
            set.CompressIncludeMasks.Append(mask);
        for (const QString& mask : compressExclude)
            set.CompressExcludeMasks.Append(mask);
        QCOMPARE(RunSet(set, JobModeBackup).Outcome, RunOutcome::Completed);

        QMap<QString, int> methods;
        if (targetType == 1) {
            // value(0) gives a default entry for an archive without entries, where indexing would
            // be out of range.
            for (const char* name : {"a.txt", "b.jpg"})
                methods[name] = ReadZip(target + "/Media/media/" + name + ".zip").value(0).Method;
        } else {
            for (const ZipEntry& entry : ReadZip(target + "/Media.zip"))
                methods[entry.Name.section('/', -1)] = entry.Method;
        }
        // The fallback -1 is no expected method, so a missing entry fails instead of passing as
        // stored.
        QCOMPARE(methods.value("a.txt", -1), txtMethod);
        QCOMPARE(methods.value("b.jpg", -1), jpgMethod);
    }

    void fullPathAndTimestamp_data()
    {
        QTest::addColumn<bool>("fullPath");
        QTest::addColumn<bool>("timestamp");
        QTest::addColumn<QString>("folder");  // where docs/g.txt lands below the target
        // The leading separator of the source path is dropped: it lies below the target name.
        QTest::newRow("FullPath") << true << false << "Docs" + data + "/docs";
        // The timestamp joins the set's name, not the item's folder, which stays docs.
        QTest::newRow("RelPath with timestamp of 1 Jan 1980") << false << true << "Docs_1_Jan_1980/docs";
    }
    void fullPathAndTimestamp()
    {
        QFETCH(bool, fullPath);
        QFETCH(bool, timestamp);
        QFETCH(QString, folder);
        SetData set = DocsSet(0, 1, 0);
        set.FullTargetPath = fullPath ? 1 : 0;
        set.Timestamp = timestamp ? 1 : 0;
        QCOMPARE(RunSet(set, JobModeBackup).Outcome, RunOutcome::Completed);
        QCOMPARE(ReadFile(target + "/" + folder + "/g.txt"), QByteArray("gee"));
        QCOMPARE(ReadFile(target + "/" + folder + "/sub/f.txt"), ReadFile(data + "/docs/sub/f.txt"));
    }

    // A file given as the item still lands below its parent folder's name, where it would be if
    // the whole folder docs were the item.
    void fileItemWithRelPath()
    {
        SetData set = CopySet("Docs", target, {data + "/docs/g.txt"});
        QCOMPARE(RunSet(set, JobModeBackup).Outcome, RunOutcome::Completed);
        QCOMPARE(FilesBelow(target), QStringList{"Docs/docs/g.txt"});
    }

    // Each bit of the counter is one option, and 32 of the 64 combinations run: 16 are skipped for
    // Newer with Compress, 16 others for plain copies into one target. For example, bits 3 is
    // Compress 1 and TargetType 1 and runs, while bits 33 is Compress 1 with Newer 1 and is
    // skipped. The folders are not emptied in between, so anything written would also show in
    // later passes.
    void calculateSizeWritesNothing()
    {
        // Every option combination the set properties allow.
        for (int bits = 0; bits < 64; ++bits) {
            SetData set = DocsSet(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1);
            set.Type = (bits >> 3) & 1;
            set.FullTargetPath = (bits >> 4) & 1;
            set.Newer = (bits >> 5) & 1;
            if ((set.Newer && set.Compress) || (!set.Compress && set.TargetType == 0))
                continue;
            const RunResult run = RunSet(set, JobModeCalcSize, AppData{temp});
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            QCOMPARE(run.Texts.size(), 5);  // Starting, two paths, the summary, Finished
            QCOMPARE(FilesBelow(target), QStringList());
            QCOMPARE(FilesBelow(temp), QStringList());
            // FilesBelow lists files only; this also finds a folder that was created and left
            // empty.
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        }
    }
};

// Supplies a main without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(LayoutTest)
#include "test_layout.moc"
