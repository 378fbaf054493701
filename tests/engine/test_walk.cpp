// The walk: selection by masks, sizes, items of every kind, links and special files.
#include "engine/support_run.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The tree below <root>/docs: relative path -> content (sizes differ, so totals tell files apart).
const QMap<QString, QByteArray> DocsTree = {
    {"report.DOC", "1"},
    {"tempnote.doc", "22"},
    {"notes.txt", "333"},
    {"README", "4444"},
    {".hidden.doc", "55555"},
    {"temp/inside.doc", "666666"},
    {"sub/deep/x.doc", "7777777"},
};

}  // namespace

// Runs whole sets through RunSet and compares three results: the paths logged, the size stored in
// the returned set's item, and the files found below the target.
class WalkTest : public QObject {
    Q_OBJECT
private:
    // Holds both the docs tree and the target folder for the mask and item tests. The tests with
    // trees of their own make a separate temporary folder, so that their links or nested targets
    // cannot change the totals here.
    QTemporaryDir dir;
    QString docs;

    void MakeDocs()
    {
        docs = dir.path() + "/docs";
        for (auto it = DocsTree.begin(); it != DocsTree.end(); ++it)
            WriteFile(docs + "/" + it.key(), it.value());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        MakeDocs();
    }

    void selectionByMasks_data()
    {
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("no masks take everything") << QStringList() << QStringList() << DocsTree.keys();
        // Masks ignore case, so *.doc takes report.DOC. They look at the file's name and not at
        // its folders: temp* drops tempnote.doc but leaves temp/inside.doc in.
        QTest::newRow("include doc, exclude temp*")
            << QStringList{"*.doc"} << QStringList{"temp*"}
            << QStringList{".hidden.doc", "report.DOC", "sub/deep/x.doc", "temp/inside.doc"};
        // README is the one name in the tree without a dot. The leading dot of .hidden.doc counts
        // as one.
        QTest::newRow("*.* needs a dot") << QStringList{"*.*"} << QStringList()
                                         << QStringList{".hidden.doc", "notes.txt", "report.DOC",
                                                        "sub/deep/x.doc", "temp/inside.doc", "tempnote.doc"};
        QTest::newRow("exclude only") << QStringList() << QStringList{"*.doc"}
                                      << QStringList{"README", "notes.txt"};
        QTest::newRow("any include mask") << QStringList{"*.txt", "README"} << QStringList()
                                          << QStringList{"README", "notes.txt"};
        QTest::newRow("set with case folded") << QStringList{"[rn]*"} << QStringList()
                                              << QStringList{"README", "notes.txt", "report.DOC"};
        // One matching mask is enough to exclude. ?o* takes notes.txt, *.doc the five documents
        // and R* the README, which leaves nothing, and a run that selects nothing still has to
        // complete.
        QTest::newRow("any exclude mask") << QStringList() << QStringList{"?o*", "*.doc", "R*"}
                                          << QStringList();
    }
    void selectionByMasks()
    {
        QFETCH(QStringList, include);
        QFETCH(QStringList, exclude);
        QFETCH(QStringList, selected);
        SetData set = CopySet("Walk", dir.path() + "/target", {docs});
        for (const QString& mask : include)
            set.IncludeMasks.Append(mask);
        for (const QString& mask : exclude)
            set.ExcludeMasks.Append(mask);

        // The sizes 1 to 7 are added for the selected files. With *.doc excluded, README gives 4
        // and notes.txt 3, so the item's size must be 7.
        qint64 expectedSize = 0;
        QStringList expectedPaths;
        for (const QString& file : selected) {
            expectedSize += DocsTree[file].size();
            expectedPaths << docs + "/" + file;
        }
        // Both path lists are sorted before they are compared, as the order in which a folder is
        // listed is not part of what is tested.
        expectedPaths.sort();

        // Both job modes select and count alike; mode 1 copies exactly the selected files.
        for (const int mode : {JobModeCalcSize, JobModeBackup}) {
            // The target is emptied before each mode. Otherwise copies left by an earlier row
            // would show up in the size-only run, which must write nothing, or among the copies of
            // the present row.
            QDir(dir.path() + "/target").removeRecursively();
            const RunResult run = RunSet(set, mode);
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            QStringList paths = PathLines(run.Texts);
            paths.sort();
            QCOMPARE(paths, expectedPaths);
            // The size is read from the set that RunSet returns; the set passed in is used again
            // for the second mode.
            QCOMPARE(run.Set.Items[0].Size, expectedSize);
            QCOMPARE(run.Texts.first(), QStringLiteral("Starting"));
            QCOMPARE(run.Texts.last(), QStringLiteral("Finished"));
            QStringList copies;
            for (const QString& file : selected)
                copies << "Walk/docs/" + file;
            copies.sort();
            QCOMPARE(FilesBelow(dir.path() + "/target"), mode == JobModeBackup ? copies : QStringList());
        }
    }

    void itemsOfEveryKind_data()
    {
        QTest::addColumn<QString>("item");  // relative to the temp folder
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("file item") << "docs/notes.txt" << QStringList() << qint64(3)
                                   << QStringList{"docs/notes.txt"};
        // Masks apply to a file that is itself the item, just as to files found in a folder. The
        // next row shows the reverse: a rejected item logs no path, counts 0 bytes and is no
        // failure.
        QTest::newRow("file item selected by its name") << "docs/notes.txt" << QStringList{"*.txt"} << qint64(3)
                                                        << QStringList{"docs/notes.txt"};
        QTest::newRow("file item rejected") << "docs/notes.txt" << QStringList{"*.doc"} << qint64(0)
                                            << QStringList();
        // The logged path must have a single slash after docs/sub although the item already ends
        // in one.
        QTest::newRow("folder with separator") << "docs/sub/" << QStringList() << qint64(7)
                                               << QStringList{"docs/sub/deep/x.doc"};
    }
    void itemsOfEveryKind()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, include);
        QFETCH(qint64, size);
        QFETCH(QStringList, logged);
        SetData set = CopySet("Items", dir.path() + "/target", {dir.path() + "/" + item});
        for (const QString& mask : include)
            set.IncludeMasks.Append(mask);
        const RunResult run = RunSet(set, JobModeCalcSize);
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(run.Set.Items[0].Size, size);
        QStringList expected;
        for (const QString& path : logged)
            expected << dir.path() + "/" + path;
        QCOMPARE(PathLines(run.Texts), expected);
    }

    void targetInsideTheItemIsNotWalked_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QStringList>("written");
        // Compress 0 with target type 1 writes a tree of plain copies; compress 1 with type 0
        // writes one archive named after the set.
        QTest::newRow("Copy") << 0 << 1 << QStringList{"Own/home/a.txt", "Own/home/sub/b.txt"};
        QTest::newRow("Zip Single") << 1 << 0 << QStringList{"Own.zip"};
    }
    void targetInsideTheItemIsNotWalked()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(QStringList, written);
        QTemporaryDir tree;
        const QString home = tree.path() + "/home";
        WriteFile(home + "/a.txt", "a");
        WriteFile(home + "/sub/b.txt", "b");
        SetData set = CopySet("Own", home + "/bak", {home});
        set.Compress = compress;
        set.TargetType = targetType;
        QVERIFY(QDir().mkpath(home + "/bak"));
        // The second run is the one that matters: by then the target inside the item holds the
        // first run's output. Were it walked, there would be more than two paths and more than 2
        // bytes.
        for (int run = 0; run < 2; ++run) {
            const RunResult result = RunSet(set, JobModeBackup);
            QCOMPARE(result.Outcome, RunOutcome::Completed);
            QCOMPARE(PathLines(result.Texts).size(), 2);
            QCOMPARE(result.Set.Items[0].Size, 2);
        }
        QCOMPARE(FilesBelow(home + "/bak"), written);
    }

    // Guards against totals kept in 32 bits: 5 GiB is 5,368,709,120 bytes, past the 4,294,967,296
    // that 32 bits can count. The run only calculates the size, so the 5 GiB are not copied.
    void sizesPastFourGiB()
    {
        // A sparse file: its size is real, its blocks are not.
        QTemporaryDir big;
        // The cast comes before the shift, since 5 << 30 does not fit in an int.
        const qint64 fiveGiB = qint64(5) << 30;
        QFile file(big.path() + "/sparse.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(fiveGiB));
        file.close();
        WriteFile(big.path() + "/small", "xyz");
        const RunResult run = RunSet(CopySet("Big", big.path() + "/target", {big.path()}), JobModeCalcSize);
        QCOMPARE(run.Set.Items[0].Size, fiveGiB + 3);
    }

    void linksAndSpecialFiles()
    {
        QTemporaryDir tree;
        const QString root = tree.path() + "/root";
        WriteFile(root + "/real/f.txt", "data");
        QVERIFY(QFile::link(root + "/real/f.txt", root + "/link-to-file"));
        QVERIFY(QFile::link(root, root + "/real/loop"));  // a link back up: a loop if followed
        QVERIFY(QFile::link(root + "/real", root + "/link-to-folder"));
        // Neither this link without a target nor the FIFO below may fail the run or be logged as a
        // path; the outcome expected further down is a plain Completed.
        QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/fifo").constData(), 0600), 0);
#endif
        // The item itself is a link to the folder: it is followed.
        QVERIFY(QFile::link(root, tree.path() + "/item"));
        const QString target = tree.path() + "/target";
        const RunResult run = RunSet(CopySet("Links", target, {tree.path() + "/item"}), JobModeBackup);

        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QStringList paths = PathLines(run.Texts);
        paths.sort();
        // Paths are spelled through the item's link and not resolved to root. Links to folders met
        // inside the tree are not followed, so f.txt appears once and not again under
        // link-to-folder or loop.
        QCOMPARE(paths, (QStringList{tree.path() + "/item/link-to-file", tree.path() + "/item/real/f.txt"}));
        // Four bytes for f.txt and four for link-to-file, which counts with the size of the file
        // it leads to and not with that of the link.
        QCOMPARE(run.Set.Items[0].Size, 8);
        QCOMPARE(FilesBelow(target), (QStringList{"Links/item/link-to-file", "Links/item/real/f.txt"}));
        QCOMPARE(ReadFile(target + "/Links/item/link-to-file"), QByteArray("data"));
        QVERIFY(!QFileInfo(target + "/Links/item/link-to-file").isSymLink());  // a copy of the file
    }
};

QTEST_GUILESS_MAIN(WalkTest)
#include "test_walk.moc"
