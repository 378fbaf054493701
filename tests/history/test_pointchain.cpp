// A chain made by real runs (a full backup, three incrementals, a file deleted and one added between
// them), in each layout, on a folder and on an FTP server: a restore at each point gives exactly
// that point's files, byte for byte; retention after a completed run keeps whole chains and a
// stopped run removes nothing.
#include "engine/FRJobUnit.h"
#include "history/BackupHistory.h"
#include "history/Retention.h"
#include "platform/DateTimeText.h"
#include "platform/FileServices.h"
#include "platform/PathText.h"
#include "restore/PointInTime.h"
#include "restore/RestoreJob.h"
#include "support/support_ftpserver.h"
#include "targets/Target.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

using Files = QMap<QString, QByteArray>;  // path below the source folder -> content

void Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// The files below root, keyed by their path below the first folder named "chainsource" (what a
// restore of either path mode holds).
Files FilesBelow(const QString& root)
{
    Files files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qsizetype at = path.indexOf(QStringLiteral("/chainsource/"));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(at < 0 ? path : path.mid(at + 13), file.readAll());
    }
    return files;
}

// Stops the run at its first line: a run that is not Completed.
class StoppingLog : public MemoryLogPane {
public:
    TRunJob* Job = nullptr;

protected:
    void AppendToPane(const QString& line) override
    {
        MemoryLogPane::AppendToPane(line);
        if (Job && line.endsWith(QStringLiteral(": Starting")))
            Job->Stop();
    }
};

struct Layout {
    int TargetType;
    int Compress;
};

}  // namespace

class TestPointChain : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    AppData settings;
    FtpTestServer server;

    RunOutcome Run(SetData& set, bool stop = false, QStringList* lines = nullptr)
    {
        StoppingLog log;
        TRunJob job(set, settings, log);
        if (stop)
            log.Job = &job;
        const RunOutcome outcome = job.Run(JobModeBackup);
        job.CopyResultsTo(set);
        if (lines)
            *lines = log.Lines();
        return outcome;
    }

    QString TargetOf(const QString& kind, const QString& name)
    {
        if (kind == QStringLiteral("ftp"))
            return QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
                .arg(FtpTestServer::User, FtpTestServer::Password).arg(server.Port()).arg(name);
        const QString target = dir.path() + u'/' + name;
        QDir().mkpath(target);
        return target;
    }

    std::vector<BackupRecord> History(const SetData& set)
    {
        std::unique_ptr<Target> target = OpenTarget(set);
        target->Open();
        auto history = ReadHistory(*target, set);
        target->Close();
        return history;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        settings.TempPath = dir.path() + QStringLiteral("/temp");
        QDir().mkpath(settings.TempPath);
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    }

    void EveryPointRestores_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("compress");
        for (const char* kind : {"local", "ftp"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 single").arg(kind))) << kind << 0 << 1;
            QTest::newRow(qPrintable(QStringLiteral("%1 multi").arg(kind))) << kind << 1 << 1;
            QTest::newRow(qPrintable(QStringLiteral("%1 copies").arg(kind))) << kind << 1 << 0;
        }
    }
    void EveryPointRestores()
    {
        QFETCH(QString, kind);
        QFETCH(int, targetType);
        QFETCH(int, compress);
        const QString tag = QStringLiteral("%1-%2-%3").arg(kind).arg(targetType).arg(compress);
        const QString source = dir.path() + u'/' + tag + QStringLiteral("/chainsource");
        const QDateTime old = QDateTime::fromString(QStringLiteral("2026-01-01T10:00:00"), Qt::ISODate);
        Write(source + "/a.txt", "alpha");
        Write(source + "/b.txt", "bravo 1");
        Write(source + "/sub/c.bin", QByteArray(70000, 'c'));
        for (const char* name : {"/a.txt", "/b.txt", "/sub/c.bin"}) {
            QFile file(source + name);
            file.open(QIODevice::ReadWrite);
            file.setFileTime(old, QFileDevice::FileModificationTime);
        }

        SetData set = SetData::NewSet();
        set.Name = QStringLiteral("Chain");
        set.TargetPath = TargetOf(kind, tag);
        set.Type = 1;
        set.Timestamp = 1;
        set.FtpTls = 0;  // the test server speaks plain FTP
        set.TargetType = targetType;
        set.Compress = compress;
        set.FullTargetPath = 0;
        set.UseTemp = kind == QStringLiteral("ftp") ? 1 : 0;
        set.Items.Append({source, 0});

        // Each step changes the source, runs, and notes the files and the time after the run.
        const std::function<void()> changes[] = {
            [] {},
            [&] { Write(source + "/b.txt", "bravo 2, longer"); },
            [&] { QFile::remove(source + "/a.txt"); },
            [&] {
                Write(source + "/d.txt", "delta");
                Write(source + "/sub/c.bin", QByteArray(50000, 'C'));
            },
        };
        std::vector<Files> states;
        std::vector<double> times;
        for (const auto& change : changes) {
            change();
            QStringList lines;
            const RunOutcome outcome = Run(set, false, &lines);
            QVERIFY2(outcome == RunOutcome::Completed, qPrintable(lines.join(u'\n')));
            states.push_back(FilesBelow(source));
            times.push_back(DateTimeFromQDateTime(QDateTime::currentDateTime()));
            QThread::msleep(1100);  // names and written times count whole seconds
        }

        const auto history = History(set);
        QCOMPARE(history.size(), std::size_t(4));
        QCOMPARE(history[0].Kind, BackupKind::Full);
        for (std::size_t i = 1; i < history.size(); ++i)
            QCOMPARE(history[i].Kind, BackupKind::Incremental);
        QVERIFY(std::all_of(history.begin(), history.end(), [](const BackupRecord& b) { return b.Stamped; }));

        for (std::size_t point = 0; point < states.size(); ++point) {
            const PointContents contents = ReadPointInTime(set, times[point]);
            QCOMPARE(contents.Chain.size(), point + 1);
            QVERIFY(contents.Problems.empty());
            QVERIFY(contents.Listed);
            const QString into = dir.path() + QStringLiteral("/restored-%1-%2").arg(tag).arg(point);
            RestoreRequest request;
            request.Files = contents.Files;
            request.Folder = into;
            request.From = set;
            MemoryLogPane log;
            const RestoreSummary summary = RestoreJob(set.Name, request, log).Run();
            QCOMPARE(summary.Failed, 0);
            QCOMPARE(FilesBelow(into), states[point]);
        }
        // Before the first backup there is no point.
        QVERIFY(ReadPointInTime(set, times[0] - 1.0).Chain.empty());

        // keeplast=1 after a completed incremental: its whole chain stays.
        set.KeepLast = 1;
        Write(source + "/e.txt", "echo");
        QCOMPARE(Run(set), RunOutcome::Completed);
        QCOMPARE(History(set).size(), std::size_t(5));
        QThread::msleep(1100);
        // A stopped run removes nothing, even where a full backup would let the old chain go.
        set.Type = 0;
        QCOMPARE(Run(set, true), RunOutcome::Stopped);
        QCOMPARE(History(set).size(), std::size_t(5));
        // A completed full run: the old chain goes, oldest first, each with its line.
        QStringList lines;
        QCOMPARE(Run(set, false, &lines), RunOutcome::Completed);
        const auto kept = History(set);
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept[0].Kind, BackupKind::Full);
        QCOMPARE(lines.filter(QStringLiteral(": Removed backup ")).size(), 5);
        QVERIFY(lines.filter(QStringLiteral(": Removed backup ")).first().contains(history[0].Name));
        const PointContents last = ReadPointInTime(set, NowAsDateTime());
        QCOMPARE(last.Chain.size(), std::size_t(1));
        Files now = FilesBelow(source);
        QCOMPARE(qsizetype(last.Files.size()), now.size());
    }

    void cleanupTestCase() { server.Stop(); }
};

QTEST_GUILESS_MAIN(TestPointChain)
#include "test_pointchain.moc"
