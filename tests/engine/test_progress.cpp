// What a run tells its progress reporter: the expected total from the set's last size, each selected
// file begun and finished, and bytes that add up to the sizes of the files dealt with, whether they
// were copied, zipped, found current or only measured. A zip file is finished only once its entry
// is written (its line logged), not when it is handed to the writer's workers.
#include "engine/support_run.h"
#include "platform/DateTimeText.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

namespace {

struct RecordedProgress : ProgressReporter {
    qint64 TotalBytes = -1;
    QStringList Started;
    QStringList Finished;
    qint64 Bytes = 0;
    bool BytesOutsideAFile = false;
    int inFile = 0;  // files begun and not yet finished
    const MemoryLogPane* Log = nullptr;
    QStringList FinishedBeforeTheirLine;

    void TotalsKnown(qint64, qint64 bytes) override { TotalBytes = bytes; }
    // Zip workers report the files they begin to read from their own threads.
    std::mutex lock;
    void FileStarted(const QString& path, qint64) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        Started << path;
        ++inFile;
    }
    void BytesDone(qint64 bytes) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        Bytes += bytes;
        BytesOutsideAFile = BytesOutsideAFile || inFile == 0;
    }
    void FileDone(const QString& path, bool) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        Finished << path;
        --inFile;
        if (Log && !Log->Lines().contains(QStringLiteral("Docs: ") + path))
            FinishedBeforeTheirLine << path;
    }
};

}  // namespace

class ProgressTest : public QObject {
    Q_OBJECT
private slots:
    void progressAddsUpToTheFilesDealtWith_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("incremental");
        QTest::addColumn<bool>("lineFirst");  // every file's line is logged before it is finished
        QTest::newRow("copy") << JobModeBackup << 0 << 1 << 0 << true;
        QTest::newRow("zip per file") << JobModeBackup << 1 << 1 << 0 << true;
        QTest::newRow("one archive") << JobModeBackup << 1 << 0 << 0 << true;
        QTest::newRow("incremental, all current") << JobModeBackup << 0 << 1 << 1 << false;
        QTest::newRow("incremental into one archive, all current") << JobModeBackup << 1 << 0 << 1 << false;
        QTest::newRow("calculate size") << JobModeCalcSize << 0 << 1 << 0 << true;
    }
    void progressAddsUpToTheFilesDealtWith()
    {
        QFETCH(int, mode);
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, incremental);
        QFETCH(bool, lineFirst);
        QTemporaryDir dir;
        const QString source = dir.path() + "/src";
        const QStringList files{source + "/a.txt", source + "/sub/b.txt", source + "/sub/deeper/c.bin"};
        const qint64 sizes[] = {10, 3000, 300000};
        for (int i = 0; i < files.size(); ++i)
            WriteFile(files[i], QByteArray(int(sizes[i]), char('a' + i)));
        SetData set = CopySet("Docs", dir.path() + "/bak", {source});
        set.Compress = compress;
        set.TargetType = targetType;
        set.Type = incremental;
        set.Size = 123456;  // the last measured size, whatever the tree holds now
        if (incremental)
            set.LastRun = DateTimeFromQDateTime(QDateTime::currentDateTime().addDays(1));

        MemoryLogPane pane;
        RecordedProgress progress;
        if (lineFirst)
            progress.Log = &pane;
        const AppData settings{dir.path() + "/temp"};  // the job reads it when the run starts
        TRunJob job(set, settings, pane);
        job.SetProgress(&progress);
        QDir().mkpath(dir.path() + "/temp");
        QDir().mkpath(dir.path() + "/bak");
        QCOMPARE(job.Run(mode), RunOutcome::Completed);

        // The walk's count of the tree, once it is over, not the last measured size.
        QCOMPARE(progress.TotalBytes, sizes[0] + sizes[1] + sizes[2]);
        QStringList sorted = progress.Started;
        sorted.sort();
        QCOMPARE(sorted, files);
        // Every file started is done; zip workers may begin neighbours in either order.
        QStringList finished = progress.Finished;
        finished.sort();
        QCOMPARE(finished, sorted);
        QCOMPARE(progress.Bytes, sizes[0] + sizes[1] + sizes[2]);
        QVERIFY(!progress.BytesOutsideAFile);
        QCOMPARE(progress.FinishedBeforeTheirLine, QStringList());
    }
};

QTEST_MAIN(ProgressTest)
#include "test_progress.moc"
