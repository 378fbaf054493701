// Verify and Restore from the window: the restore dialog's backups, tree and choices offscreen, the
// question asked once before anything is overwritten, Verify catching a changed copy, and a backup
// on an FTP server listed, shown and restored.
#include "support_dialogs.h"
#include "support_runfixture.h"

#include "engine/RunWorkspace.h"
#include "platform/FileServices.h"
#include "platform/LogSink.h"
#include "platform/PathText.h"
#include "sets/FRSetCatalogUnit.h"
#include "support/support_ftpserver.h"
#include "ui/FRMainUnit.h"
#include "ui/FRRestoreUnit.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Runs real backups, verifies and restores against small folders made for the test, and compares
// what the window, the dialogs, the log and the disk say afterwards. In the window tests a fixture
// supplies program folder, sets and data. The main form is opened on it, a set is selected and an
// action is run to its end, with a backup first where there must be something to verify or
// restore. Dialogs opened by the form are answered by a callback in its ExecDialog member, so
// nothing waits for a user. The two dialog tests build the restore dialog directly, wait until it
// has listed the backups and then read its request.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name)
{
    // Only direct children are searched and the first match wins, so a deeper item is reached by
    // nesting calls, as in Child(Child(top, "sub"), "a2"). The parent is dereferenced at once and
    // must not be null.
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker text and not an empty array, so a missing file
    // cannot pass for an empty one when compared with expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// Qt Test calls the private slots one after the other. A slot whose name ends in _data only
// supplies rows, and the slot of the same name without that ending runs once per row.
class RestoreCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void restoreDialogListsTicksAndChooses()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, "Alpha");
        // The dialog lists what it finds in the target, so a real backup has to exist before it is
        // built.
        RunToEnd(form, "JobsBackup");

        TRestoreDlg dialog(*form.CurrentSet, &form);
        // The list is filled some time after the constructor returns. Reading the widgets before
        // Listed() is true would find them empty or half filled.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.Listed(), 20000);
        auto* backups = dialog.findChild<QTreeWidget*>("BackupLView");
        QCOMPARE(backups->topLevelItemCount(), 1);
        QCOMPARE(backups->topLevelItem(0)->text(0), QStringLiteral("Alpha"));
        QCOMPARE(backups->topLevelItem(0)->text(2), QStringLiteral("600"));

        auto* tree = dialog.findChild<QTreeWidget*>("FileTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree->topLevelItem(0);
        QCOMPARE(top->text(0), QStringLiteral("A"));
        QCOMPARE(top->checkState(0), Qt::Checked);
        QTreeWidgetItem* sub = Child(top, "sub");
        // The order of the conditions matters: sub is tested for null before Child goes into it.
        QVERIFY(sub && Child(top, "a1") && Child(sub, "a2") && Child(Child(sub, "deeper"), "a3"));

        const QString home = QDir::homePath();
        auto* folder = dialog.findChild<QLineEdit*>("FolderEdit");
        QCOMPARE(folder->text(), TRestoreDlg::DefaultFolder("Alpha", QDate::currentDate()));
        QVERIFY(folder->text().startsWith(home + "/Alpha-restore-"));
        // Only files count in a request. The tree also shows the folders A, sub and deeper, yet
        // the number is 3 for a1, a2 and a3.
        QCOMPARE(dialog.Request().Files.size(), std::size_t(3));

        // Unticking a folder unticks its files, and the folder above shows a part ticked.
        sub->setCheckState(0, Qt::Unchecked);
        QCOMPARE(top->checkState(0), Qt::PartiallyChecked);
        RestoreRequest request = dialog.Request();
        // Unticking sub takes out a2 and, one level further down, a3: 3 - 2 leaves a1 alone.
        QCOMPARE(request.Files.size(), std::size_t(1));
        // A file carries two paths: TreePath starts at the top item of the tree, and OriginalPath
        // is the full place it was backed up from.
        QCOMPARE(request.Files[0].TreePath, QStringLiteral("A/a1"));
        QCOMPARE(request.Files[0].OriginalPath, fixture.folder.Path("data/A/a1"));
        QVERIFY(!request.ToOriginal);
        QCOMPARE(request.Folder, folder->text());

        dialog.findChild<QRadioButton*>("OriginalBtn")->setChecked(true);
        QVERIFY(dialog.Request().ToOriginal);
    }

    void restoreDialogListsAnFtpBackup()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QVERIFY(QDir().mkpath(server.Home() + "/Alpha/A/sub"));
        // The backup is laid out by hand as set name, item name and path below the item, without
        // any run. The 100 and 200 bytes add up to the 300 expected in the list.
        QVERIFY(WriteBytes(server.Home() + "/Alpha/A/a1", QByteArray(100, 'a')));
        QVERIFY(WriteBytes(server.Home() + "/Alpha/A/sub/a2", QByteArray(200, 'b')));
        SetData set;
        set.Name = "Alpha";
        // The first arg call fills %1 and %2 in one pass, so a percent sign in the user name or
        // password could not be taken for a place marker. The second call then fills %3 with the
        // port.
        set.TargetPath = ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3")
                                                .arg(FtpTestServer::User, FtpTestServer::Password)
                                                .arg(server.Port()));
        set.TargetType = 1;
        set.UseTemp = 1;
        // The item is only a path here and its folder is not created. It is what turns tree paths
        // back into original ones: A/sub/a2 becomes /data/A/sub/a2, as checked below.
        set.Items.Append(ItemData{"/data/A", 0});

        QWidget owner;
        TRestoreDlg dialog(set, &owner);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.Listed(), 20000);
        auto* backups = dialog.findChild<QTreeWidget*>("BackupLView");
        QCOMPARE(backups->topLevelItemCount(), 1);
        QCOMPARE(backups->topLevelItem(0)->text(0), QStringLiteral("Alpha"));
        QCOMPARE(backups->topLevelItem(0)->text(2), QStringLiteral("300"));
        QVERIFY(!backups->topLevelItem(0)->text(1).isEmpty());
        QTreeWidgetItem* top = dialog.findChild<QTreeWidget*>("FileTree")->topLevelItem(0);
        QCOMPARE(top->text(0), QStringLiteral("A"));
        QVERIFY(Child(top, "a1") && Child(Child(top, "sub"), "a2"));

        RestoreRequest request = dialog.Request();
        QCOMPARE(request.Files.size(), std::size_t(2));
        for (const BackupFile& file : request.Files)
            QCOMPARE(file.OriginalPath, "/data/" + file.TreePath);
        QTemporaryDir out;
        // The request is redirected to a temporary folder before it is run, so nothing is written
        // to the folder the dialog suggested.
        request.Folder = out.path();
        MemoryLogPane log;
        QCOMPARE(RestoreJob(set.Name, request, log).Run().Restored, 2);
        QCOMPARE(Bytes(out.filePath("A/sub/a2")), QByteArray(200, 'b'));
    }

    void restoreAsksOnceBeforeOverwriting()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, "Alpha");
        RunToEnd(form, "JobsBackup");
        const QString out = fixture.folder.Path("out");
        QStringList asked;
        // Both answer and restoreAnswer are captured by reference in ExecDialog. Assigning to them
        // later changes how the next dialogs are answered without installing a new callback, so
        // they must live as long as the form uses it.
        const char* answer = "CancelBtn";
        std::function<int(TRestoreDlg&)> restoreAnswer = [&](TRestoreDlg& restore) {
            restore.findChild<QLineEdit*>("FolderEdit")->setText(out);
            return int(QDialog::Accepted);
        };
        form.ExecDialog = [&](QDialog& dialog) {
            // The name is recorded before the dialog is answered. The list therefore gives the
            // order of the dialogs, and restoreAnswer can tell from its length which one it is
            // answering.
            asked.append(dialog.objectName());
            if (auto* restore = qobject_cast<TRestoreDlg*>(&dialog))
                return restoreAnswer(*restore);
            // Clicking the real button lets the dialog set its own result, which is then handed
            // back as if it had been shown and closed.
            dialog.findChild<QPushButton*>(answer)->click();
            return dialog.result();
        };

        RunToEnd(form, "JobsRestore");
        // The folder out is still empty, so there is nothing to overwrite and the restore dialog
        // is the only one.
        QCOMPARE(asked, QStringList{"TRestoreDlg"});
        QCOMPARE(Bytes(out + "/A/sub/deeper/a3"), Bytes(fixture.folder.Path("data/A/sub/deeper/a3")));
        QVERIFY(LogLines(form).contains("Alpha: Restored 3 files, skipped 0, failed 0"));

        // Once files are there the user is asked, once; cancelling leaves them alone and goes back
        // to the restore dialog with its files ticked as they were.
        QFile::remove(out + "/A/a1");
        QFile changed(out + "/A/sub/a2");
        QVERIFY(changed.open(QIODevice::WriteOnly));
        changed.write("mine");
        changed.close();
        asked.clear();
        bool untickedStillUnticked = false;
        restoreAnswer = [&](TRestoreDlg& restore) {
            QTreeWidgetItem* deeper = Child(Child(restore.findChild<QTreeWidget*>("FileTree")->topLevelItem(0), "sub"),
                                            "deeper");
            // Size 1 means the first restore dialog of this restore, because asked was cleared
            // just before. When the dialog comes back after the overwrite question the size is 3.
            if (asked.size() == 1) {
                deeper->setCheckState(0, Qt::Unchecked);
                restore.findChild<QLineEdit*>("FolderEdit")->setText(out);
                return int(QDialog::Accepted);
            }
            // The finding goes into a flag and is checked after the run, since a failing QVERIFY
            // leaves with a plain return, which a lambda that returns int cannot do.
            untickedStillUnticked = deeper->checkState(0) == Qt::Unchecked
                && restore.findChild<QLineEdit*>("FolderEdit")->text() == out;
            // Rejecting ends the exchange. Accepting again would bring up the overwrite question
            // once more.
            return int(QDialog::Rejected);
        };
        RunToEnd(form, "JobsRestore");
        // The extra parentheses are needed because the preprocessor would split the macro's
        // arguments at the commas inside the braces.
        QCOMPARE(asked, (QStringList{"TRestoreDlg", "TOverwriteDlg", "TRestoreDlg"}));
        QVERIFY(untickedStillUnticked);
        QVERIFY(!QFile::exists(out + "/A/a1"));
        QCOMPARE(Bytes(out + "/A/sub/a2"), QByteArray("mine"));
        restoreAnswer = [&](TRestoreDlg& restore) {
            restore.findChild<QLineEdit*>("FolderEdit")->setText(out);
            return int(QDialog::Accepted);
        };

        // Skip: the missing file comes back, the others stay as they are.
        answer = "SkipBtn";
        RunToEnd(form, "JobsRestore");
        QVERIFY(QFile::exists(out + "/A/a1"));
        QCOMPARE(Bytes(out + "/A/sub/a2"), QByteArray("mine"));
        // All three files are requested again: a1 was removed and comes back, while a2 and a3
        // exist and are skipped, 1 + 2 = 3.
        QVERIFY(LogLines(form).contains("Alpha: Restored 1 files, skipped 2, failed 0"));

        answer = "OverwriteAllBtn";
        RunToEnd(form, "JobsRestore");
        QCOMPARE(Bytes(out + "/A/sub/a2"), Bytes(fixture.folder.Path("data/A/sub/a2")));
        QVERIFY(!form.UnattendedFailed());
    }

    void restoreOfASetWithoutBackupsSaysSo()
    {
        // Never run; another set's backup in the same target does not count.
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        CapturedMessages messages;
        QStringList asked;
        // No dialog is expected. Should one open, it is recorded and rejected, so the test fails
        // at the last check and does not hang.
        form.ExecDialog = [&](QDialog& dialog) {
            asked.append(dialog.objectName());
            return int(QDialog::Rejected);
        };
        const QString target = fixture.folder.Path("target");
        Select(form, "Alpha");
        RunToEnd(form, "JobsRestore");
        QCOMPARE(messages.Notices, QStringList{"No backup found in " + target});

        Select(form, "Bravo");
        // Bravo's run puts a backup into the shared target, so the second search for Alpha looks
        // through a folder that holds something.
        RunToEnd(form, "JobsBackup");
        Select(form, "Alpha");
        RunToEnd(form, "JobsRestore");
        QCOMPARE(messages.Notices, (QStringList{"No backup found in " + target, "No backup found in " + target}));
        QVERIFY(asked.isEmpty());
    }

    void verifyCatchesAChangedCopy()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, "Alpha");
        RunToEnd(form, "JobsBackup");
        RunToEnd(form, "JobsVerify");
        QStringList lines = LogLines(form);
        QVERIFY(lines.contains("Alpha: Verifying"));
        QCOMPARE(lines.last(), QStringLiteral("Alpha: Verified 3 files"));
        QVERIFY(lines.filter("!!!").isEmpty());

        const QString copy = fixture.folder.Path("target/Alpha/A/sub/a2");
        QFile file(copy);
        // ReadWrite keeps the rest of the file, and the write replaces only its first byte.
        // WriteOnly would cut the copy down to that one byte.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("x");
        file.close();
        RunToEnd(form, "JobsVerify");
        lines = LogLines(form);
        // The changed copy is left out of the count, 3 - 1 = 2, and gets its own line marked with
        // !!!.
        QCOMPARE(lines.last(), QStringLiteral("Alpha: Verified 2 files"));
        QCOMPARE(lines.filter("!!!"), QStringList{"Alpha: !!!Verify failed: " + copy + ": changed since the backup"});
        QVERIFY(form.UnattendedFailed());
    }

    // A verify is a job of the set as a backup is: the set counts as running (Backup and Edit wait,
    // Abort acts), and closing the window asks about it and, told to stop, quits once it has ended.
    void aVerifyRunsInTheSetsSlotAndClosingAsks_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop and quit") << true;
        QTest::newRow("keep running") << false;
    }
    void aVerifyRunsInTheSetsSlotAndClosingAsks()
    {
        QFETCH(bool, stop);
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, "Alpha");
        // The backup has to be complete before HeldRuns is set up, as RunToEnd would otherwise
        // wait for a run that is being held.
        RunToEnd(form, "JobsBackup");
        int asked = 0;
        form.AskStopRuns = [&] { ++asked; return stop; };
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The holder sits in a pointer so that it can be let go in the middle of the test. That
        // must happen before WaitForRuns, or the wait could not end.
        auto held = std::make_unique<HeldRuns>(form);
        Trigger(form, "JobsVerify");
        QVERIFY(Running(form, "Alpha"));
        QVERIFY(!form.findChild<QAction*>("JobsBackup")->isEnabled());
        QVERIFY(!form.findChild<QAction*>("JobsEdit")->isEnabled());
        QVERIFY(form.findChild<QAction*>("JobsAbort")->isEnabled());
        QCOMPARE(form.Catalogue.JobOf(form.CurrentSet)->JobKind(), BackgroundRun::Kind::Verify);

        Trigger(form, "FileExit");
        QCOMPARE(asked, 1);
        QVERIFY(form.isVisible());
        held.reset();
        WaitForRuns(form);
        if (stop) {
            // The window closes only after the job has ended, through the event loop, so its
            // disappearance is polled for.
            QTRY_VERIFY(!form.isVisible());
            // Stopped before it read anything: no file counts as verified, and it is no success.
            QVERIFY(!LogLines(form).contains("Alpha: Verified 3 files"));
            QVERIFY(form.UnattendedFailed());
        } else {
            QVERIFY(form.isVisible());
            QCOMPARE(LogLines(form).last(), QStringLiteral("Alpha: Verified 3 files"));
            QVERIFY(form.findChild<QAction*>("JobsBackup")->isEnabled());
            Trigger(form, "FileExit");
            QVERIFY(!form.isVisible());
            // The count is still 1: with no job left, the second exit closes the window without
            // asking.
            QCOMPARE(asked, 1);
        }
    }

    // The set's lock is taken by every job: a verify while another process holds it is refused
    // with the line a backup gives, and reads nothing.
    void aVerifyOfASetLockedElsewhereIsRefused()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, "Alpha");
        RunToEnd(form, "JobsBackup");
        RunWorkspace elsewhere;
        // The lock is taken after the backup, which needs it too, and is held by a local object up
        // to the end of the test. A second workspace in this process plays the other one.
        QVERIFY(elsewhere.Lock(SetFilePath(fixture.folder.ProgramFile(), "Alpha")));
        RunToEnd(form, "JobsVerify");
        const QStringList lines = LogLines(form);
        QCOMPARE(lines.last(), QStringLiteral("Alpha: !!!Alpha is already running"));
        QVERIFY(!lines.contains("Alpha: Verifying"));
        QVERIFY(form.UnattendedFailed());
    }
};

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included after it. Without that the program does not link.
QTEST_MAIN(RestoreCommandsTest)
#include "test_restorecommands.moc"
