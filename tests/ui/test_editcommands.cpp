// New, Edit, Delete, Settings and About driven through the real window on the offscreen platform: the
// dialogs answered as a user would; the set files and the settings file written or removed; the rows,
// the selection and the job slots; the refusals; files that cannot be written.
#include "support_dialogs.h"
#include "support_runfixture.h"

#include "sets/FRSetCatalogUnit.h"
#include "ui/FRAboutUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/FRSetDeleteUnit.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Answers every dialog the window shows, once it is open, with Act; notes each dialog shown.
class DialogAnswers {
public:
    // The hook captures this, so the form must not show a dialog after this object is gone;
    // declaring it after the form is fine as long as no command is triggered later. Title and
    // address are noted before Act runs, so Act can read Shown.size() to tell the first dialog
    // from a later one.
    explicit DialogAnswers(TMainForm& form)
    {
        form.ExecDialog = [this](QDialog& dialog) {
            Shown << dialog.windowTitle();
            Dialogs << &dialog;
            // Act is read when the dialog is open, not when the hook is installed, so a test can
            // exchange it between two commands. An empty Act is skipped, because an empty
            // std::function must not be called.
            return ExecAndDo(dialog, [this, &dialog] {
                if (Act)
                    Act(dialog);
            });
        };
    }
    std::function<void(QDialog&)> Act;
    QStringList Shown;
    // Kept for comparing addresses only. A dialog made for a single command may be gone by the
    // time the test looks, so these pointers must not be dereferenced.
    QList<const QDialog*> Dialogs;
};

// Goes through click(), which does nothing on a disabled button: pressing an OK that is disabled
// does not accept the dialog.
void Press(QDialog& dialog, const char* button)
{
    Control<QPushButton>(dialog, button)->click();
}

// Types into the dialog's name edit (set properties) or temp directory edit (settings), then presses button.
std::function<void(QDialog&)> TypeAndPress(const QString& text, const QString& button)
{
    // Both strings are captured by copy, so the returned function can be stored in Act after the
    // arguments are gone. The text is set before the button is pressed, because the press may end
    // the dialog.
    return [text, button](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("SetNameEdit"));
        if (!edit)
            edit = Control<QLineEdit>(dialog, "TempDirEdit");
        edit->setText(text);
        Press(dialog, qPrintable(button));
    };
}

// The set files of the program folder by file name, ".ini" included.
QStringList SetFiles(const ProgramFolder& folder)
{
    // Hidden files are included so that a set file whose name begins with a dot is counted as
    // well. The result is sorted by name, so two listings taken at different times can be compared
    // directly.
    return QDir(folder.Folder()).entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDir::Name);
}

// The names come in the catalogue's order, so comparing two results shows a set that changed its
// place as well as one that was added or lost.
QStringList ListedNames(const TMainForm& form)
{
    QStringList names;
    for (const auto& set : form.Catalogue.Sets())
        names << set->Name;
    return names;
}

QTreeWidget* SetList(TMainForm& form)
{
    return form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
}

// Every listed set has one row that shows its name, and the window's current set is the selected row's.
void CheckRowsFollowSets(TMainForm& form)
{
    // A failing QCOMPARE returns only from this helper. The calling test is marked as failed but
    // goes on with its next line, so later failures in the same test may follow from this one.
    QTreeWidget* list = SetList(form);
    QCOMPARE(list->topLevelItemCount(), form.Catalogue.Count());
    for (int position = 0; position < form.Catalogue.Count(); ++position)
        QCOMPARE(form.Catalogue.PositionOf(&form.Catalogue.Set(position)), position);
    // RowText joins the cells of a row with '|', and the part before the first one is the name: a
    // text that begins "Alpha|600" gives "Alpha".
    for (const auto& set : form.Catalogue.Sets())
        QCOMPARE(RowText(form, set.get()).section(u'|', 0, 0), set->Name);
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // With no row selected the current set must be null, and CurrentIndex must then be what
    // PositionOf gives for null, which is -1. Pointer and index are two records of one choice, so
    // a command that changes one must change the other.
    QCOMPARE(form.CurrentSet, selected.isEmpty() ? nullptr : form.SetOfRow(selected.first()));
    QCOMPARE(form.CurrentIndex, form.Catalogue.PositionOf(form.CurrentSet));
}

}  // namespace

// The tests trigger the window's own actions, let DialogAnswers stand in for the user, and then
// compare what must stay in step: the catalogue in memory, the rows shown and the files in the
// program folder. Each test makes its own folder, declared before the window, so that the folder
// is destroyed after the window that uses it.
class EditCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void newSet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("listed");
        // The number of notices tells two kinds of refusal apart. An empty name gives 0, since
        // there is nothing to explain while OK is disabled; a name that cannot be used gives 1, so
        // the user learns why.
        QTest::addColumn<int>("notices");
        QTest::newRow("named, OK") << "Delta" << "OKBtn" << true << 0;
        QTest::newRow("empty name, OK") << "" << "OKBtn" << false << 0;
        QTest::newRow("Cancel") << "Delta" << "CancelBtn" << false << 0;
        QTest::newRow("name of a listed set") << "Bravo" << "OKBtn" << false << 1;
        QTest::newRow("name with a separator") << "de/lta" << "OKBtn" << false << 1;
        QTest::newRow("name \"..\"") << ".." << "OKBtn" << false << 1;
        // Its file would be the settings file, ferrilo.ini.
        QTest::newRow("name of the settings file") << "ferrilo" << "OKBtn" << false << 1;
    }
    void newSet()
    {
        QFETCH(QString, name);
        QFETCH(QString, button);
        QFETCH(bool, listed);
        QFETCH(int, notices);
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = TypeAndPress(name, button);
        Select(form, QStringLiteral("Alpha"));
        const QStringList filesBefore = SetFiles(fixture.folder);
        // Compared byte for byte after the command. In the row that enters "Bravo" as the new
        // name, a clash that went unnoticed would overwrite this file with a new, empty set.
        const QByteArray bravo = fixture.folder.ReadFile(QStringLiteral("Bravo"));

        Trigger(form, "FileNew");

        QCOMPARE(answers.Shown, QStringList{QStringLiteral("Backup Set Properties")});
        QCOMPARE(messages.Notices.size(), notices);
        if (name == QLatin1String("ferrilo"))
            QVERIFY2(messages.Notices.first().contains(QStringLiteral("settings file")), qPrintable(messages.Notices.first()));
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Bravo")), bravo);
        CheckRowsFollowSets(form);
        if (!listed) {
            // The temporary window loads the folder afresh, so this compares the names in memory
            // with those that a restart would list.
            QCOMPARE(ListedNames(form), ListedNames(TMainForm(fixture.folder.ProgramFile(), OnlyProgram)));
            QCOMPARE(form.Catalogue.Count(), 3);
            QCOMPARE(SetFiles(fixture.folder), filesBefore);
            QCOMPARE(form.CurrentSet->Name, QStringLiteral("Alpha"));
            return;
        }

        // A full backup into one zip archive, with full paths and a timestamp, listed last and current.
        SetData expected = SetData::NewSet();
        expected.Name = name;
        QCOMPARE(form.Catalogue.Count(), 4);
        // The fixture lists three sets, so the new one stands at index 4 - 1 = 3. It is compared
        // as a whole, in memory and as read back from its file, so a field lost in saving would
        // show.
        SetData* added = &form.Catalogue.Set(form.Catalogue.Count() - 1);
        QVERIFY(*added == expected);
        QVERIFY(fixture.ReadBack(name) == expected);
        QCOMPARE(form.CurrentSet, added);
        QCOMPARE(form.CurrentIndex, 3);
        QVERIFY(!form.Catalogue.Job(3));
        QVERIFY(ShownItems(form).isEmpty());
    }

    void emptyListSaysHowToMakeASet()
    {
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        const auto* hint = Control<QLabel>(form, "EmptyListHint");
        // The window is not shown in this test, so isVisible() would be false for the label in
        // either state. isHidden() reports the label's own setting and works without a visible
        // window.
        QVERIFY(!hint->isHidden());
        QVERIFY2(hint->text().contains(QStringLiteral("New (Ctrl+N)")), qPrintable(hint->text()));

        answers.Act = TypeAndPress(QStringLiteral("First"), "OKBtn");
        Trigger(form, "FileNew");
        QCOMPARE(form.Catalogue.Count(), 1);
        QVERIFY(hint->isHidden());

        // The set just made is current, so the delete command acts on it without a selection by
        // the test. The hint has to come back when the list becomes empty again, not only appear
        // at the start.
        answers.Act = [](QDialog& dialog) { Press(dialog, "OKBtn"); };
        Trigger(form, "JobsDelete");
        QCOMPARE(form.Catalogue.Count(), 0);
        QVERIFY(!hint->isHidden());

        // Sets already there at the start: no hint.
        RunFixture fixture;
        TMainForm listed(fixture.folder.ProgramFile(), OnlyProgram);
        QVERIFY(Control<QLabel>(listed, "EmptyListHint")->isHidden());
    }

    void newAtCapacityIsRefusedWithANotice()
    {
        ProgramFolder folder;
        // The files s0, s1 and so on are written before the window is made, because it reads the
        // folder when it is constructed. This fills the catalogue up to MaxSets without going
        // through the dialog each time.
        for (int i = 0; i < MaxSets; ++i) {
            HandMadeSet set;
            set.Name = QStringLiteral("s%1").arg(i);
            folder.WriteFile(set.Name, set.Text());
        }
        CapturedMessages messages;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = TypeAndPress(QStringLiteral("extra"), "OKBtn");
        QCOMPARE(form.Catalogue.Count(), MaxSets);

        Trigger(form, "FileNew");

        // The limit is checked before the dialog opens, so nobody fills in a set that cannot be
        // kept. The answer prepared above is not used; had a dialog opened, it would have tried to
        // create extra.ini.
        QVERIFY(answers.Shown.isEmpty());
        QCOMPARE(messages.Notices, QStringList{QStringLiteral("Ferrilo holds at most 255 backup sets.")});
        QCOMPARE(form.Catalogue.Count(), MaxSets);
        QVERIFY(!QFile::exists(folder.Path(QStringLiteral("extra.ini"))));

        // Once a set has gone, there is room again.
        answers.Act = [](QDialog& dialog) { Press(dialog, "OKBtn"); };
        // No row was chosen by the test, so this deletes the set that is current after loading.
        // One file goes and one comes, which leaves MaxSets files, and the notice count stays at 1
        // because the second attempt is not refused.
        Trigger(form, "JobsDelete");
        answers.Act = TypeAndPress(QStringLiteral("extra"), "OKBtn");
        Trigger(form, "FileNew");
        QCOMPARE(form.Catalogue.Count(), MaxSets);
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("extra"));
        QCOMPARE(SetFiles(folder).size(), MaxSets);
        QCOMPARE(messages.Notices.size(), 1);
    }

    void editSet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("button");
        // Here kept means that the edit is taken over. In the rows with false the set itself
        // stays, with its former values.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("notices");
        QTest::newRow("renamed, OK") << "Alpha2" << "OKBtn" << true << 0;
        QTest::newRow("same name, OK") << "Alpha" << "OKBtn" << true << 0;
        // OK stays disabled; the dialog is left without it.
        QTest::newRow("name emptied, OK") << "" << "OKBtn" << false << 0;
        QTest::newRow("Cancel") << "Alpha2" << "CancelBtn" << false << 0;
        QTest::newRow("name of another set") << "Bravo" << "OKBtn" << false << 1;
    }
    void editSet()
    {
        QFETCH(QString, name);
        QFETCH(QString, button);
        QFETCH(bool, kept);
        QFETCH(int, notices);
        RunFixture fixture;
        const QString newTarget = fixture.folder.Path(QStringLiteral("elsewhere"));
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        // The target path is changed in each row, not only the name. An edit that is wrongly
        // dropped therefore shows in the row where the name stays "Alpha", and one that is wrongly
        // kept shows after Cancel.
        answers.Act = [&](QDialog& dialog) {
            Control<QLineEdit>(dialog, "TargetPathEdit")->setText(newTarget);
            TypeAndPress(name, button)(dialog);
        };
        Select(form, QStringLiteral("Alpha"));
        const int position = form.CurrentIndex;
        // A copy, not a reference, since the edit may change the set that CurrentSet points to. It
        // serves as the unchanged state in the refused rows and as the base of the expected result
        // in the others.
        const SetData before = *form.CurrentSet;
        const QStringList shownBefore = ShownItems(form);
        const QStringList filesBefore = SetFiles(fixture.folder);
        const QByteArray alphaFile = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        const QByteArray bravoFile = fixture.folder.ReadFile(QStringLiteral("Bravo"));

        Trigger(form, "JobsEdit");

        QCOMPARE(answers.Shown, QStringList{QStringLiteral("Backup Set Properties")});
        QCOMPARE(messages.Notices.size(), notices);
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Bravo")), bravoFile);
        CheckRowsFollowSets(form);
        QCOMPARE(form.Catalogue.Count(), 3);
        // An edit must not move the set: even under a new name it keeps its index, and with it the
        // job slot of that index.
        QCOMPARE(form.CurrentIndex, position);
        QCOMPARE(ShownItems(form), shownBefore);
        if (!kept) {
            QVERIFY(*form.CurrentSet == before);
            QCOMPARE(SetFiles(fixture.folder), filesBefore);
            QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Alpha")), alphaFile);
            return;
        }

        // Only the name and the target were entered, so the other fields must equal those from
        // before. Comparing whole sets catches a field that the dialog changes merely by loading
        // and storing it.
        SetData expected = before;
        expected.Name = name;
        expected.TargetPath = newTarget;
        QVERIFY(*form.CurrentSet == expected);
        QVERIFY(fixture.ReadBack(name) == expected);
        if (name != QLatin1String("Alpha")) {
            // The file of the former name stays as it was, and comes back as a set of its own.
            QCOMPARE(fixture.folder.ReadFile(QStringLiteral("Alpha")), alphaFile);
            TMainForm again(fixture.folder.ProgramFile(), OnlyProgram);
            // Three files from the fixture and one for the new name make four. A rename that also
            // removed or rewrote the old file would fail here or in the comparison with before.
            QCOMPARE(again.Catalogue.Count(), 4);
            QVERIFY(*Listed(again, QStringLiteral("Alpha")) == before);
            QVERIFY(*Listed(again, name) == expected);
        }
    }

    void editAndDeleteRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("situation");
        // Two actions in three situations give six rows, each named after both, such as "JobsEdit,
        // no sets".
        for (const char* action : {"JobsEdit", "JobsDelete"}) {
            for (const char* situation : {"set running", "no row selected", "no sets"})
                QTest::addRow("%s, %s", action, situation) << action << situation;
        }
    }
    void editAndDeleteRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, situation);
        RunFixture fixture;
        // The files must go before the window is made, since it reads them when it is constructed.
        if (situation == QLatin1String("no sets")) {
            for (const QString& file : SetFiles(fixture.folder))
                QFile::remove(fixture.folder.Path(file));
        }
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        // No dialog is expected, yet an answer is ready: if Edit did open one, it would be
        // answered with a new name, and the comparisons of names and files below would fail too.
        answers.Act = TypeAndPress(QStringLiteral("Renamed"), "OKBtn");
        const QStringList filesBefore = SetFiles(fixture.folder);
        const QStringList namesBefore = ListedNames(form);

        if (situation == QLatin1String("set running")) {
            Select(form, QStringLiteral("Alpha"));
            // The hold is set up before the run starts and released before WaitForRuns, so the set
            // counts as running for the whole time in which the commands are tried. Without it a
            // short run could end first, and the commands would rightly be accepted.
            HeldRuns held(form);
            Trigger(form, "JobsBackup");
            // Through the action (disabled now) and through the handler itself.
            Trigger(form, qPrintable(action));
            if (action == QLatin1String("JobsEdit"))
                form.JobsEditExecute();
            else
                form.JobsDeleteExecute();
            held.Release();
            WaitForRuns(form);
            // The run's results went to the set that ran: it was neither replaced nor removed.
            QCOMPARE(Listed(form, QStringLiteral("Alpha"))->Size, 600);
            QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
        } else {
            // Where there are no sets this has nothing to clear, and the current set is null
            // already.
            SetList(form)->clearSelection();
            QVERIFY(!form.CurrentSet);
            Trigger(form, qPrintable(action));
        }

        QVERIFY(answers.Shown.isEmpty());
        QVERIFY(messages.Notices.isEmpty());
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(ListedNames(form), namesBefore);
        QCOMPARE(SetFiles(fixture.folder), filesBefore);
        CheckRowsFollowSets(form);
    }

    void deleteRemovesTheSet_data()
    {
        QTest::addColumn<QStringList>("sets");
        QTest::addColumn<QString>("doomed");
        // True removes the file behind the window's back before the command, so the set is in
        // memory but no longer on disk.
        QTest::addColumn<bool>("fileGone");
        const QStringList three{"Alpha", "Bravo", "Charlie"};
        QTest::newRow("the only set") << QStringList{"Solo"} << "Solo" << false;
        QTest::newRow("one of three") << three << "Alpha" << false;
        QTest::newRow("a set whose file is gone") << three << "Bravo" << true;
    }
    void deleteRemovesTheSet()
    {
        QFETCH(QStringList, sets);
        QFETCH(QString, doomed);
        QFETCH(bool, fileGone);
        ProgramFolder folder;
        for (const QString& name : sets) {
            HandMadeSet set;
            set.Name = name;
            // Each set gets an item path made from its own name, so the items shown at the end
            // tell which set they belong to. With Bravo current, the list must hold the folder's
            // path for Bravo followed by "|0".
            set.Items = {{folder.Path(name), 0}};
            folder.WriteFile(name, set.Text());
        }
        CapturedMessages messages;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = [](QDialog& dialog) { Press(dialog, "OKBtn"); };
        Select(form, doomed);
        QStringList remaining = ListedNames(form);
        remaining.removeOne(doomed);
        // This comes after the window has loaded the set. The delete has nothing to remove from
        // the disk then, and must still take the set off the list without reporting an error.
        if (fileGone)
            QFile::remove(folder.Path(doomed + QStringLiteral(".ini")));

        Trigger(form, "JobsDelete");

        QCOMPARE(answers.Shown, QStringList{QStringLiteral("Confirm Set Delete")});
        QCOMPARE(answers.Dialogs.first(), static_cast<const QDialog*>(form.SetDeleteDlg));
        QVERIFY(messages.Notices.isEmpty());
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(ListedNames(form), remaining);
        QVERIFY(!QFile::exists(folder.Path(doomed + QStringLiteral(".ini"))));
        // With three sets at the start two files remain, whether the command removed the third or
        // it was gone before. The count also catches a delete that took another set's file along.
        QCOMPARE(SetFiles(folder).size(), remaining.size());
        CheckRowsFollowSets(form);
        if (remaining.isEmpty()) {
            QVERIFY(!form.CurrentSet);
            QCOMPARE(form.CurrentIndex, -1);
            QVERIFY(ShownItems(form).isEmpty());
        } else {
            // The row displayed at the top is selected and its set is current.
            QTreeWidgetItem* top = SetList(form)->topLevelItem(0);
            QVERIFY(top->isSelected());
            QCOMPARE(form.CurrentSet, form.SetOfRow(top));
            QCOMPARE(ShownItems(form), QStringList{folder.Path(form.CurrentSet->Name) + "|0"});
        }
    }

    void deleteAnsweredNoKeepsTheSet_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Cancel") << false;
        QTest::newRow("closed") << true;
    }
    void deleteAnsweredNoKeepsTheSet()
    {
        QFETCH(bool, closeBox);
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = [closeBox](QDialog& dialog) {
            if (closeBox)
                dialog.close();
            else
                Press(dialog, "CancelBtn");
        };
        Select(form, QStringLiteral("Bravo"));
        const QStringList names = ListedNames(form);
        const QStringList files = SetFiles(fixture.folder);

        Trigger(form, "JobsDelete");
        // The second command shows that the dialog can be opened again after either way of leaving
        // it. Both times it must be the same object, because the window keeps one delete dialog
        // and uses it again.
        Trigger(form, "JobsDelete");

        QCOMPARE(answers.Shown.size(), 2);
        QCOMPARE(answers.Dialogs.at(0), answers.Dialogs.at(1));
        QCOMPARE(ListedNames(form), names);
        QCOMPARE(SetFiles(fixture.folder), files);
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Bravo"));
        CheckRowsFollowSets(form);
    }

    void deleteBeforeARunningSetMovesItsJobWithIt()
    {
        RunFixture fixture;
        // Every set walks a folder, so that any of them pumps events while it runs.
        fixture.WriteSet(QStringLiteral("Charlie"), {fixture.folder.Path(QStringLiteral("data/B"))});
        const QHash<QString, qint64> sizes{{"Alpha", 600}, {"Bravo", 50}, {"Charlie", 50}};
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = [](QDialog& dialog) { Press(dialog, "OKBtn"); };
        // Names are read from their positions rather than written down, so the test does not
        // depend on the order in which the files were loaded. The sizes table above covers each
        // name that can turn up.
        const QString earlier = form.Catalogue.Set(0).Name;
        const QString later = form.Catalogue.Set(2).Name;
        SetData* running = &form.Catalogue.Set(2);
        Select(form, later);

        // The run must still be going when the earlier set is deleted, since the point is what
        // happens to its job slot at that moment.
        HeldRuns held(form);
        Trigger(form, "JobsBackup");
        const BackgroundRun* jobBefore = form.Catalogue.Job(2);
        Select(form, earlier);
        Trigger(form, "JobsDelete");
        QCOMPARE(form.Catalogue.Count(), 2);
        // The running set moves from position 2 to 1 but keeps its address. The run may still
        // refer to it, so deleting another set must not replace or relocate the object. Its job
        // has to move to slot 1 as well, and slot 0 must be empty, or the later set's result would
        // be booked on the wrong one.
        QCOMPARE(&form.Catalogue.Set(1), running);
        const BackgroundRun* jobAfter = form.Catalogue.Job(1);
        QVERIFY(!form.Catalogue.Job(0));
        held.Release();
        WaitForRuns(form);

        QVERIFY(jobBefore);
        // The run has ended by now, so the jobs may no longer exist. Only the pointer values noted
        // earlier are compared.
        QCOMPARE(jobAfter, jobBefore);
        QVERIFY(messages.Errors.isEmpty());
        QVERIFY(!Listed(form, earlier));
        QVERIFY(!QFile::exists(fixture.folder.Path(earlier + QStringLiteral(".ini"))));
        // The run, when it ended, updated the set at its new position, its row and its file.
        QVERIFY(!Running(form, later));
        QCOMPARE(running->Size, sizes.value(later));
        QCOMPARE(fixture.ReadBack(later).Size, sizes.value(later));
        // The second cell of the row is the size: if Charlie is the later set, its row text begins
        // "Charlie|50" and this part gives "50".
        QCOMPARE(RowText(form, running).section(u'|', 1, 1), QString::number(sizes.value(later)));
        CheckRowsFollowSets(form);
    }

    void settings_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("kept");
        QTest::newRow("OK") << "OKBtn" << true;
        QTest::newRow("Cancel") << "CancelBtn" << false;
    }
    void settings()
    {
        QFETCH(QString, button);
        QFETCH(bool, kept);
        RunFixture fixture;
        // A set built in the temp folder: its run shows which temp folder it used.
        HandMadeSet zipped;
        zipped.Name = QStringLiteral("Zipped");
        zipped.Target = fixture.folder.MakeFolder(QStringLiteral("target"));
        zipped.Items = {{fixture.folder.Path(QStringLiteral("data/B")), 0}};
        zipped.Options = QStringLiteral("targettype=0\ncompress=1\nusetemp=1\n");
        fixture.folder.WriteFile(zipped.Name, zipped.Text());
        // A file where the temp folder should be: no archive can be built below it.
        const QString blocked = fixture.folder.MakeDataFile(QStringLiteral("blocked"), 1);
        const QString settingsFile = SettingsFilePath(fixture.folder.ProgramFile());
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        const QString before = form.Settings.TempPath;
        QString shownInDialog;
        answers.Act = [&](QDialog& dialog) {
            // Read before TypeAndPress overwrites the edit, so it holds what the dialog showed
            // when it opened.
            shownInDialog = Control<QLineEdit>(dialog, "TempDirEdit")->text();
            TypeAndPress(blocked, button)(dialog);
        };

        Trigger(form, "EditSettings");

        QCOMPARE(answers.Shown, QStringList{QStringLiteral("Settings")});
        QCOMPARE(shownInDialog, before);
        const QString expected = kept ? blocked : before;
        QCOMPARE(form.Settings.TempPath, expected);
        // Starting the program does not create the settings file, and Cancel must not do so
        // either; only OK writes it. Loading the settings again must give the path held in memory
        // in both rows.
        QCOMPARE(QFile::exists(settingsFile), kept);
        QCOMPARE(LoadSettings(fixture.folder.ProgramFile()).TempPath, expected);

        // The set runs in the same window, which shows that a new temp folder takes effect without
        // a restart. After OK the log has one refusal and the target no archive; after Cancel
        // there is no refusal and one archive.
        Select(form, QStringLiteral("Zipped"));
        RunToEnd(form, "JobsBackup");
        // The run's own folder inside the temp folder cannot be made below a file.
        const QStringList refused = LogLines(form).filter(QStringLiteral("Zipped: !!!Couldn't create folder ") + blocked);
        QCOMPARE(refused.size(), kept ? 1 : 0);
        QCOMPARE(QDir(zipped.Target).entryList({QStringLiteral("Zipped*.zip")}, QDir::Files).size(), kept ? 0 : 1);
        QVERIFY(messages.Errors.isEmpty());
    }

    void fileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inTheWay");
        QTest::newRow("New") << "FileNew" << "Delta" << "Delta.ini";
        QTest::newRow("Edit") << "JobsEdit" << "Alpha2" << "Alpha2.ini";
        QTest::newRow("Settings") << "EditSettings" << "elsewhere" << "ferrilo.ini";
    }
    void fileThatCannotBeWritten()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, inTheWay);
        // A set dialog opens again after a failed write so that the typed values are not lost,
        // which makes two dialogs. The settings dialog is shown once.
        const bool setDialog = action != QLatin1String("EditSettings");
        RunFixture fixture;
        // A folder that has the name of the file makes the write fail for any user. Taking away
        // write permission would not stop a test run as root.
        fixture.folder.MakeFolder(inTheWay);
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        // The first time the name is typed and OK pressed; a set dialog that opens again shows what
        // was typed, and is cancelled.
        QString shownAgain;
        answers.Act = [&](QDialog& dialog) {
            // The dialog now open is already counted, so 1 means the first attempt. The mask is
            // added before the name is typed, because TypeAndPress ends by pressing OK.
            if (answers.Shown.size() == 1) {
                if (setDialog) {
                    Control<QLineEdit>(dialog, "IncMaskEdit")->setText(QStringLiteral("*.typed"));
                    Press(dialog, "IncMaskAddBtn");
                }
                TypeAndPress(text, "OKBtn")(dialog);
            } else {
                shownAgain = Control<QLineEdit>(dialog, "SetNameEdit")->text();
                const auto* masks = Control<QListWidget>(dialog, "IncMaskLBox");
                // A failed check inside this lambda would return from the lambda alone and leave
                // the dialog unanswered. The missing mask is therefore noted in the text, and the
                // comparison of shownAgain after the command fails.
                if (masks->count() == 0 || masks->item(masks->count() - 1)->text() != QLatin1String("*.typed"))
                    shownAgain += QStringLiteral(" without the typed mask");
                Press(dialog, "CancelBtn");
            }
        };
        Select(form, QStringLiteral("Alpha"));
        const QStringList names = ListedNames(form);
        const SetData alpha = *form.CurrentSet;
        const AppData settings = form.Settings;

        Trigger(form, qPrintable(action));

        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY2(messages.Errors.first().contains(inTheWay), qPrintable(messages.Errors.first()));
        QCOMPARE(answers.Shown.size(), setDialog ? 2 : 1);
        QCOMPARE(shownAgain, setDialog ? text : QString());
        // Memory, rows and disk still agree: nothing the file lacks was taken over.
        QCOMPARE(ListedNames(form), names);
        // The typed name and mask were in the dialog only. Had they reached the catalogue before
        // the failed write, the window would show a set that a restart could not bring back.
        QVERIFY(*form.CurrentSet == alpha);
        QVERIFY(form.Settings == settings);
        CheckRowsFollowSets(form);
        QVERIFY(QFileInfo(fixture.folder.Path(inTheWay)).isDir());

        // The program goes on: the same command works once the way is clear.
        QDir(fixture.folder.Path(inTheWay)).removeRecursively();
        answers.Shown.clear();
        answers.Act = TypeAndPress(text, "OKBtn");
        Trigger(form, qPrintable(action));
        // Still the one error of the first attempt: the second one reported nothing, and a regular
        // file now stands where the folder was.
        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY(QFileInfo(fixture.folder.Path(inTheWay)).isFile());
    }

    void keysAndDoubleClickOnASet()
    {
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        answers.Act = [](QDialog& dialog) { Press(dialog, "CancelBtn"); };
        form.show();
        // The list has to be laid out before the rectangle of a row is asked for, and the keys and
        // clicks below are sent to a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Select(form, QStringLiteral("Bravo"));
        QTreeWidget* list = SetList(form);
        const QString properties = QStringLiteral("Backup Set Properties");

        // Enter and a double-click open Edit on the set.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(answers.Shown, (QStringList{properties}));
        // A double-click is a click and then a second press, which the view gets as a double-click.
        const QPoint onRow = list->visualItemRect(list->currentItem()).center();
        // Mouse events go to the viewport, since that is the widget that receives them in an item
        // view and the one whose coordinates visualItemRect uses. The two dialogs counted
        // afterwards are one for Enter and one for the double-click, so the plain click opened
        // none.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onRow);
        QCOMPARE(answers.Shown, (QStringList{properties, properties}));

        // The Delete key asks first; cancelled, the set stays.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(answers.Shown.size(), 3);
        QVERIFY(Listed(form, QStringLiteral("Bravo")));
        answers.Act = [](QDialog& dialog) { Press(dialog, "OKBtn"); };
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(answers.Shown.size(), 4);
        // The third and fourth dialogs have the same title, so the key led to the same question
        // both times; only the answer differed.
        QCOMPARE(answers.Shown[2], answers.Shown[3]);
        QVERIFY(!Listed(form, QStringLiteral("Bravo")));
        QVERIFY(!QFile::exists(fixture.folder.Path(QStringLiteral("Bravo.ini"))));

        // In the log pane the key deletes text, never a set.
        QTest::keyClick(form.findChild<QWidget*>(QStringLiteral("LogViewer")), Qt::Key_Delete);
        QCOMPARE(answers.Shown.size(), 4);
        QCOMPARE(form.Catalogue.Count(), 2);
        QVERIFY(messages.Errors.isEmpty());
    }

    void dialogsGiveTheFocusBack_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::newRow("New") << "FileNew" << "Backup Set Properties";
        QTest::newRow("Edit") << "JobsEdit" << "Backup Set Properties";
        QTest::newRow("Delete") << "JobsDelete" << "Confirm Set Delete";
        QTest::newRow("Settings") << "EditSettings" << "Settings";
        QTest::newRow("About") << "HelpAbout" << "About";
    }
    void dialogsGiveTheFocusBack()
    {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        DialogAnswers answers(form);
        // Cancel is preferred, so that the command changes nothing and names and files can be
        // compared afterwards. OKButton serves a dialog that has no CancelBtn.
        answers.Act = [](QDialog& dialog) {
            if (auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("CancelBtn")))
                cancel->click();
            else
                Press(dialog, "OKButton");
        };
        // A widget can hold the keyboard focus only in the active window, so the window is made
        // active before the log pane is given the focus.
        QVERIFY(ShowActive(form));
        auto* log = form.findChild<QWidget*>(QStringLiteral("LogViewer"));
        log->setFocus();
        const QStringList names = ListedNames(form);
        const QStringList files = SetFiles(fixture.folder);

        Trigger(form, qPrintable(action));
        // Repeated because a dialog that is kept and one that is made anew each time must both
        // open again and give the focus back again.
        Trigger(form, qPrintable(action));

        QCOMPARE(answers.Shown, (QStringList{caption, caption}));
        if (action == QLatin1String("HelpAbout"))
            QCOMPARE(answers.Dialogs, (QList<const QDialog*>{form.AboutBox, form.AboutBox}));
        // Activation returns through window events after the dialog has closed, so this waits for
        // it. Only then does the application have a focus widget to compare.
        QTRY_COMPARE(QApplication::activeWindow(), &form);
        QCOMPARE(QApplication::focusWidget(), log);
        QCOMPARE(ListedNames(form), names);
        QCOMPARE(SetFiles(fixture.folder), files);
    }

    // An installed program (<prefix>/bin beside <prefix>/share/ferrilo, as the package lays it out)
    // keeps new sets and its settings in $XDG_CONFIG_HOME/ferrilo, made when missing, runs in
    // $XDG_CACHE_HOME/ferrilo, and its about box says where the sets are.
    void installedProgramKeepsSetsInTheUserFolders()
    {
        ProgramFolder prefix;
        prefix.MakeFolder(QStringLiteral("usr/bin"));
        prefix.MakeFolder(QStringLiteral("usr/share/ferrilo/Doc"));
        const QString user = prefix.MakeFolder(QStringLiteral("user"));
        // Set before the window is made, since that is when the folders are chosen. Neither folder
        // exists yet; only their parent was made. Without these variables the XDG defaults lie in
        // the home folder, and the test would write there.
        qputenv("XDG_CONFIG_HOME", (user + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (user + QStringLiteral("/cache")).toUtf8());
        const QString sets = user + QStringLiteral("/config/ferrilo");
        {
            // The inner block destroys this window before the second one is made, so whatever the
            // second one lists was read from the files.
            TMainForm form(prefix.Path(QStringLiteral("usr/bin/ferrilo")), OnlyProgram);
            QVERIFY(QFileInfo(sets).isDir());
            QCOMPARE(form.Settings.TempPath, user + QStringLiteral("/cache/ferrilo"));
            QVERIFY(form.AboutBox->findChild<QLabel*>(QStringLiteral("SetFolderLabel"))->text().contains(sets));
            DialogAnswers answers(form);
            answers.Act = TypeAndPress(QStringLiteral("Home"), QStringLiteral("OKBtn"));
            Trigger(form, "FileNew");
            answers.Act = TypeAndPress(user + QStringLiteral("/tmp2"), QStringLiteral("OKBtn"));
            Trigger(form, "EditSettings");
        }
        QVERIFY(QFileInfo::exists(sets + QStringLiteral("/Home.ini")));
        QVERIFY(QFileInfo::exists(sets + QStringLiteral("/ferrilo.ini")));
        // The program's own file is not created by this test, so the folder must be entirely
        // empty: neither the set nor the settings were written beside the program.
        QCOMPARE(QDir(prefix.Path(QStringLiteral("usr/bin"))).entryList(QDir::Files), QStringList());
        TMainForm again(prefix.Path(QStringLiteral("usr/bin/ferrilo")), OnlyProgram);
        QCOMPARE(ListedNames(again), QStringList{QStringLiteral("Home")});
        QCOMPARE(again.Settings.TempPath, user + QStringLiteral("/tmp2"));
        // The environment belongs to the whole process, so the variables are taken out again for
        // whatever runs afterwards.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
};

QTEST_MAIN(EditCommandsTest)
#include "test_editcommands.moc"
