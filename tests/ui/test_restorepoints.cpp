// The restore dialog on a timestamped incremental chain made by real runs: one row per point in time
// with its kind and times, the files as they were at the chosen point, and every version of a file,
// any of which can be restored.
#include "engine/FRJobUnit.h"
#include "platform/LogSink.h"
#include "restore/RestoreJob.h"
#include "ui/FRRestoreUnit.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

namespace {

void Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QTreeWidgetItem* Find(QTreeWidget* tree, const QString& name)
{
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

}  // namespace

class TestRestorePoints : public QObject {
    Q_OBJECT
private slots:
    void PointsAndVersions()
    {
        QLocale::setDefault(QLocale::c());
        QTemporaryDir dir;
        const QString source = dir.filePath("src");
        const QString target = dir.filePath("bak");
        QDir().mkpath(target);
        Write(source + "/a.txt", "alpha");
        Write(source + "/b.txt", "bravo 1");
        SetData set = SetData::NewSet();
        set.Name = "Docs";
        set.TargetPath = target;
        set.Type = 1;
        set.FullTargetPath = 0;
        set.Items.Append({source, 0});
        const std::function<void()> changes[] = {[] {}, [&] { Write(source + "/b.txt", "bravo 2!"); },
                                                 [&] { QFile::remove(source + "/a.txt"); }};
        for (const auto& change : changes) {
            QThread::msleep(1100);
            change();
            // A file changed in the millisecond a run starts is taken again by the next run.
            QThread::msleep(50);
            MemoryLogPane log;
            TRunJob job(set, AppData(), log);
            QCOMPARE(job.Run(JobModeBackup), RunOutcome::Completed);
            job.CopyResultsTo(set);
        }

        QWidget owner;
        TRestoreDlg dialog(set, &owner);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.Listed(), 20000);
        auto* backups = dialog.findChild<QTreeWidget*>("BackupLView");
        auto* files = dialog.findChild<QTreeWidget*>("FileTree");
        QCOMPARE(backups->topLevelItemCount(), 3);
        // Newest first: two incrementals, then the full backup.
        QCOMPARE(backups->topLevelItem(0)->text(3), QStringLiteral("incremental"));
        QCOMPARE(backups->topLevelItem(2)->text(3), QStringLiteral("full"));
        QVERIFY(backups->topLevelItem(0)->text(4).startsWith("changes since "));
        QVERIFY(backups->topLevelItem(0)->text(4).contains(", written "));
        QVERIFY(backups->topLevelItem(2)->text(4).startsWith("changes since 1 Jan 1980 00:00, written "));
        // The newest point: a.txt was deleted before it, b.txt comes from the middle backup.
        QVERIFY(!Find(files, "a.txt"));
        QTreeWidgetItem* b = Find(files, "b.txt");
        QVERIFY(b);
        QCOMPARE(b->text(1), QStringLiteral("8"));

        // Its versions: the middle backup's and the full backup's; the older one is taken instead.
        files->setCurrentItem(b);
        auto* versions = dialog.findChild<QTreeWidget*>("VersionLView");
        QCOMPARE(versions->topLevelItemCount(), 2);
        QCOMPARE(versions->topLevelItem(0)->text(2), QStringLiteral("8"));
        QCOMPARE(versions->topLevelItem(1)->text(2), QStringLiteral("7"));
        versions->setCurrentItem(versions->topLevelItem(1));
        dialog.findChild<QPushButton*>("UseVersionBtn")->click();
        QTemporaryDir out;
        RestoreRequest request = dialog.Request();
        request.Folder = out.path();
        MemoryLogPane log;
        QCOMPARE(RestoreJob(set.Name, request, log).Run().Restored, 1);
        // A Single archive holds full paths: the file comes back below the folder with its whole path.
        QFile restored(out.path() + source + "/b.txt");
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray("bravo 1"));

        // The full backup's point: both files as they were; b.txt still lists the version written
        // after that point, and that one can be taken too.
        backups->setCurrentItem(backups->topLevelItem(2));
        QTRY_VERIFY_WITH_TIMEOUT(backups->isEnabled() && Find(files, "a.txt"), 20000);
        b = Find(files, "b.txt");
        QCOMPARE(b->text(1), QStringLiteral("7"));
        files->setCurrentItem(b);
        QCOMPARE(versions->topLevelItemCount(), 2);
        QVERIFY(versions->topLevelItem(1)->text(0).endsWith(" (chosen)"));
        versions->setCurrentItem(versions->topLevelItem(0));
        dialog.findChild<QPushButton*>("UseVersionBtn")->click();
        QCOMPARE(b->text(1), QStringLiteral("8"));
        QTemporaryDir later;
        request = dialog.Request();
        request.Folder = later.path();
        QCOMPARE(RestoreJob(set.Name, request, log).Run().Restored, 2);
        QFile laterB(later.path() + source + "/b.txt");
        QVERIFY(laterB.open(QIODevice::ReadOnly));
        QCOMPARE(laterB.readAll(), QByteArray("bravo 2!"));
        QFile laterA(later.path() + source + "/a.txt");
        QVERIFY(laterA.open(QIODevice::ReadOnly));
        QCOMPARE(laterA.readAll(), QByteArray("alpha"));
    }
};

QTEST_MAIN(TestRestorePoints)
#include "test_restorepoints.moc"
