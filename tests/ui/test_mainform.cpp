// The main window on the offscreen platform: start-up from a folder of set files, the layout, the
// actions, menus and tool bar, the selection, the icons, the clipboard commands, Help and Exit.
#include "support_dialogs.h"
#include "support_mainform.h"

#include "platform/DateTimeText.h"
#include "sets/FRSetCatalogUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/Htmlhelpbrowse.h"
#include "ui/ImageList1.h"
#include "ui/LogPaneEdit.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QStringList OnlyProgram{QStringLiteral("ferrilo")};

QTreeWidget* SetList(TMainForm& form)
{
    return form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
}

QTreeWidget* ItemsList(TMainForm& form)
{
    return form.findChild<QTreeWidget*>(QStringLiteral("ListView2"));
}

QAction* Action(TMainForm& form, const QString& name)
{
    return form.findChild<QAction*>(name);
}

// Selects the displayed row whose Set Name is name, as a click would.
void SelectSetRow(TMainForm& form, const QString& name)
{
    const QList<QTreeWidgetItem*> rows = SetList(form)->findItems(name, Qt::MatchExactly, 0);
    QVERIFY(rows.size() == 1);
    SetList(form)->setCurrentItem(rows.first());
}

// Three sets, written in an order that is neither the display order nor alphabetical.
void WriteThreeSets(const ProgramFolder& folder, double lastRun)
{
    HandMadeSet bravo;
    bravo.Name = QStringLiteral("Bravo");
    bravo.Target = QStringLiteral("/backup/b");
    bravo.Size = 10000;
    bravo.LastRun = DateTimeToText(lastRun);
    bravo.Items = {{QStringLiteral("/data/zeta"), 9000}, {QStringLiteral("/data/Alpha"), 1000}};
    bravo.Options = QStringLiteral("type=1\ntargettype=1\ncompress=0\n");
    folder.WriteFile(QStringLiteral("b"), bravo.Text());

    HandMadeSet alpha;
    alpha.Name = QStringLiteral("alpha");
    alpha.Target = QStringLiteral("ftp://me:secret@host/dir");
    alpha.Size = 900;
    alpha.LastRun = DateTimeToText(lastRun + 1);
    alpha.Items = {{QStringLiteral("/home/me/docs"), 900}};
    alpha.Options = QStringLiteral("fulltargetpath=1\ntimestamp=1\nusetemp=1\n");
    folder.WriteFile(QStringLiteral("z"), alpha.Text());

    HandMadeSet charlie;
    charlie.Name = QStringLiteral("Charlie");
    charlie.Target = QStringLiteral("/backup/c");
    charlie.Size = 25;
    charlie.LastRun = DateTimeToText(lastRun - 1);
    folder.WriteFile(QStringLiteral("a"), charlie.Text());

    // The settings file and an INI file of something else lie beside them and are no sets.
    folder.WriteFile(QStringLiteral("ferrilo"), "[options]\ntemppath=/var/tmp/fr\n");
    folder.WriteFile(QStringLiteral("notes"), "[other]\nname=x\n");
}

const double SomeLastRun = 38051.5885069444;  // 5 Mar 2004 14:07:27

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT
private slots:
    void startUpListsEverySetAndSelectsTheTopRow()
    {
        ProgramFolder folder;
        WriteThreeSets(folder, SomeLastRun);
        TMainForm form(folder.ProgramFile(), OnlyProgram);

        QCOMPARE(form.Catalogue.Count(), 3);
        QCOMPARE(form.Settings.TempPath, QStringLiteral("/var/tmp/fr"));
        const QStringList expected{
            "alpha|900|Full|0|" + DateTimeToText(SomeLastRun + 1) +
                "|ftp://me:******@host/dir|Single,All,Zip,FullPath,TStamp,TempDir||",
            "Bravo|10000|Inc|0|" + DateTimeToText(SomeLastRun) + "|/backup/b|Multi,All,Copy,RelPath,NoTStamp,NoTempDir||",
            "Charlie|25|Full|0|" + DateTimeToText(SomeLastRun - 1) +
                "|/backup/c|Single,All,Zip,RelPath,NoTStamp,NoTempDir||",
        };
        QCOMPARE(DisplayedRows(*SetList(form)), expected);

        // Every row stands for the listed set of its name, whatever the display order.
        for (int row = 0; row < 3; ++row) {
            const QTreeWidgetItem* item = SetList(form)->topLevelItem(row);
            const SetData* set = form.SetOfRow(item);
            QVERIFY(set);
            QVERIFY(form.Catalogue.PositionOf(set) >= 0);
            QCOMPARE(set->Name, item->text(0));
        }

        // The top row of the display is selected and current, and its items are shown.
        QCOMPARE(SetList(form)->selectedItems().size(), 1);
        QCOMPARE(SetList(form)->selectedItems().first()->text(0), QStringLiteral("alpha"));
        QVERIFY(form.CurrentSet);
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("alpha"));
        QCOMPARE(&form.Catalogue.Set(form.CurrentIndex), form.CurrentSet);
        QCOMPARE(DisplayedRows(*ItemsList(form)), QStringList{"/home/me/docs|900"});
        for (int position = 0; position < form.Catalogue.Count(); ++position)
            QVERIFY(!form.Catalogue.Job(position));
        for (int position = 0; position < form.Catalogue.Count(); ++position)
            QCOMPARE(form.Catalogue.PositionOf(&form.Catalogue.Set(position)), position);
        QCOMPARE(TwoDigitYearWindow(), 20);
    }

    void startUpWithoutSetFiles()
    {
        ProgramFolder folder;
        folder.WriteFile(QStringLiteral("ferrilo"), "[options]\ntemppath=/t\n");
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QCOMPARE(form.Catalogue.Count(), 0);
        QCOMPARE(SetList(form)->topLevelItemCount(), 0);
        QCOMPARE(ItemsList(form)->topLevelItemCount(), 0);
        QCOMPARE(form.CurrentIndex, -1);
        QVERIFY(!form.CurrentSet);

        // The commands that need a current set do nothing, and nothing is written.
        Action(form, QStringLiteral("JobsBackup"))->trigger();
        Action(form, QStringLiteral("JobsCalcSize"))->trigger();
        Action(form, QStringLiteral("JobsAbort"))->trigger();
        QVERIFY(form.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"))->Lines().isEmpty());
        QCOMPARE(QDir(folder.Folder()).entryList(QDir::Files), QStringList{"ferrilo.ini"});
    }

    void currentSetFollowsTheSelection()
    {
        ProgramFolder folder;
        WriteThreeSets(folder, SomeLastRun);
        TMainForm form(folder.ProgramFile(), OnlyProgram);

        SelectSetRow(form, QStringLiteral("Bravo"));
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Bravo"));
        QCOMPARE(form.Catalogue.Set(form.CurrentIndex).Name, QStringLiteral("Bravo"));
        // Items sorted by path for display, without regard to case.
        QCOMPARE(DisplayedRows(*ItemsList(form)), (QStringList{"/data/Alpha|1000", "/data/zeta|9000"}));

        SelectSetRow(form, QStringLiteral("Charlie"));
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Charlie"));
        QCOMPARE(ItemsList(form)->topLevelItemCount(), 0);

        SetList(form)->clearSelection();
        QCOMPARE(form.CurrentIndex, -1);
        QVERIFY(!form.CurrentSet);
        QCOMPARE(ItemsList(form)->topLevelItemCount(), 0);
    }

    void listsSortNumbersAndDatesByValue_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("Size") << 1 << QStringList{"Charlie", "alpha", "Bravo"};
        QTest::newRow("Last Run") << 4 << QStringList{"Charlie", "Bravo", "alpha"};
        QTest::newRow("Target Path") << 5 << QStringList{"Bravo", "Charlie", "alpha"};
    }
    void listsSortNumbersAndDatesByValue()
    {
        QFETCH(int, column);
        QFETCH(QStringList, order);
        ProgramFolder folder;
        WriteThreeSets(folder, SomeLastRun);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        SelectSetRow(form, QStringLiteral("Bravo"));

        SetList(form)->sortByColumn(column, Qt::AscendingOrder);
        QStringList names;
        for (int row = 0; row < SetList(form)->topLevelItemCount(); ++row)
            names.append(SetList(form)->topLevelItem(row)->text(0));
        QCOMPARE(names, order);
        // Display order plays no part: the current set is still the one selected.
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Bravo"));
        QCOMPARE(&form.Catalogue.Set(form.CurrentIndex), form.CurrentSet);

        ItemsList(form)->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(DisplayedRows(*ItemsList(form)), (QStringList{"/data/zeta|9000", "/data/Alpha|1000"}));
    }

    void layoutOfTheWindow()
    {
        ProgramFolder folder;
        WriteThreeSets(folder, SomeLastRun);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.windowTitle(), QStringLiteral("Ferrilo"));
        QCOMPARE(form.size(), QSize(724, 455));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY((form.frameGeometry().center() - screen.center()).manhattanLength() <= 8);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(SetList(form)));

        QStringList headers;
        QList<int> widths;
        for (QTreeWidget* list : {SetList(form), ItemsList(form)}) {
            for (int column = 0; column < list->columnCount(); ++column) {
                headers.append(list->headerItem()->text(column));
                widths.append(list->header()->sectionSize(column));
            }
            QVERIFY(list->isSortingEnabled());
            QVERIFY(list->header()->isSortIndicatorShown());
            QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        }
        QCOMPARE(headers, (QStringList{"Set Name", "Size", "Type", "Status", "Last Run", "Target Path",
                                       "Target Options", "Next Run", "Last Good", "Path", "Size"}));
        QCOMPARE(widths, (QList<int>{120, 80, 50, 50, 120, 130, 170, 130, 90, 200, 100}));
        QCOMPARE(SetList(form)->toolTip(), QStringLiteral("Backup sets"));
        QCOMPARE(ItemsList(form)->toolTip(), QStringLiteral("Backup set items"));

        // From top to bottom: tool bar, set list, splitter, item list, splitter, log pane, status bar.
        auto* log = form.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"));
        QVERIFY(log);
        QCOMPARE(log->toolTip(), QStringLiteral("Log"));
        QVERIFY(log->isReadOnly());  // the record of the runs is not edited by accident
        QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(SetList(form)->height(), 140);
        QCOMPARE(ItemsList(form)->height(), 160);
        for (const char* name : {"Splitter1", "Splitter2"})
            QCOMPARE(form.findChild<QSplitter*>(QLatin1String(name))->handleWidth(), 8);
        const auto top = [&form](QWidget* w) { return w->mapTo(&form, QPoint(0, 0)).y(); };
        auto* toolBar = form.findChild<QToolBar*>(QStringLiteral("ToolBar1"));
        auto* statusBar = form.findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
        QVERIFY(top(toolBar) < top(SetList(form)));
        QVERIFY(top(SetList(form)) < top(ItemsList(form)));
        QVERIFY(top(ItemsList(form)) < top(log));
        QVERIFY(top(log) < top(statusBar));
        QVERIFY(log->height() > 0);

        // The log pane takes the height the window gains.
        const int logHeight = log->height();
        form.resize(724, 655);
        QTRY_COMPARE(log->height(), logHeight + 200);
        QCOMPARE(SetList(form)->height(), 140);
        QCOMPARE(ItemsList(form)->height(), 160);
    }

    void actionsCarryTheirCaptionsHintsAndShortcuts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<int>("image");
        QTest::newRow("FileNew") << "FileNew" << "&New" << "New Back Set" << "Ctrl+N" << 0;
        QTest::newRow("JobsBackup") << "JobsBackup" << "&Backup" << "Run Selected Backup" << "Ctrl+B" << 1;
        QTest::newRow("JobsAbort") << "JobsAbort" << "&Abort" << "Abort current job" << "Ctrl+." << 2;
        QTest::newRow("JobsCalcSize") << "JobsCalcSize" << "&Calculate Size" << "Calculate set size" << "" << 3;
        QTest::newRow("JobsEdit") << "JobsEdit" << "Edit" << "Edit selected job" << "" << 4;
        QTest::newRow("JobsDelete") << "JobsDelete" << "Delete" << "Delete selected job" << "" << 5;
        QTest::newRow("HelpContents") << "HelpContents" << "Help" << "Display help" << "F1" << 6;
        QTest::newRow("EditCut") << "EditCut" << "Cu&t" << "Cut" << "Ctrl+X" << 7;
        QTest::newRow("EditCopy") << "EditCopy" << "&Copy" << "Copy" << "Ctrl+C" << 8;
        QTest::newRow("EditPaste") << "EditPaste" << "&Paste" << "Paste" << "Ctrl+V" << 9;
        QTest::newRow("FileExit") << "FileExit" << "E&xit" << "Exit application" << "" << -1;
        QTest::newRow("EditSettings") << "EditSettings" << "Settings" << "Edit application settings" << "" << -1;
        QTest::newRow("HelpAbout") << "HelpAbout" << "About" << "Show about" << "" << -1;
    }
    void actionsCarryTheirCaptionsHintsAndShortcuts()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(QString, shortcut);
        QFETCH(int, image);
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QAction* action = Action(form, name);
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->toolTip(), hint);
        QCOMPARE(action->shortcut(), QKeySequence(shortcut));
        // With no set (and so nothing running) the commands on a set have nothing to act on.
        const QStringList onASet{"JobsAbort", "JobsBackup", "JobsCalcSize", "JobsEdit", "JobsDelete"};
        QCOMPARE(action->isEnabled(), !onASet.contains(name));
        QCOMPARE(action->icon().isNull(), image < 0);
        if (image >= 0)
            QCOMPARE(action->icon().pixmap(16).toImage(), ImageList1(image).pixmap(16).toImage());
    }

    void menusAndToolBar()
    {
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        auto* menuBar = form.findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
        QVERIFY(menuBar);
        QCOMPARE(form.menuBar(), menuBar);
        QStringList menus;
        for (QAction* menuAction : menuBar->actions()) {
            QStringList items;
            for (QAction* item : menuAction->menu()->actions())
                items.append(item->isSeparator() ? QStringLiteral("-") : item->text());
            menus.append(menuAction->text() + ": " + items.join(u';'));
        }
        QCOMPARE(menus, (QStringList{"&File: &New Set;-;E&xit", "&Edit: Cu&t;&Copy;&Paste;-;Settings",
                                     "&Jobs: &Backup;&Abort;&Calculate Size;&Verify;&Restore...;&Show Log;-;&Edit Set;&Delete Set",
                                     "&Help: Contents;About"}));

        QStringList buttons;
        auto* toolBar = form.findChild<QToolBar*>(QStringLiteral("ToolBar1"));
        for (QAction* action : toolBar->actions()) {
            if (action->isSeparator()) {
                buttons.append(QStringLiteral("-"));
                continue;
            }
            auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(action));
            QVERIFY(button);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            buttons.append(button->objectName() + "=" + button->toolTip());
        }
        QCOMPARE(buttons, (QStringList{"NewButton=New backup set", "-", "RunButton=Backup selected set",
                                       "AbortButton=Abort current job", "CalcButton=Calculate set size",
                                       "EditButton=Edit selected set", "DeleteButton=Delete selected set",
                                       "-", "HelpButton=Display help"}));
    }

    void menuItemsWithTheirOwnCaptionRunTheirAction()
    {
        ProgramFolder folder;
        HandMadeSet set;  // Edit and Delete act on a set
        set.Name = QStringLiteral("Docs");
        folder.WriteFile(set.Name, set.Text());
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.ExecDialog = [](QDialog&) { return 0; };  // New opens its dialog: cancelled at once
        for (const auto& [item, action] : {std::pair{"NewSetItem", "FileNew"}, {"EditSetItem", "JobsEdit"},
                                           {"DeleteSetItem", "JobsDelete"}, {"ContentsItem", "HelpContents"}}) {
            int triggered = 0;
            connect(Action(form, QLatin1String(action)), &QAction::triggered, this, [&triggered] { ++triggered; });
            Action(form, QLatin1String(item))->trigger();
            QCOMPARE(triggered, 1);
            QCOMPARE(Action(form, QLatin1String(item))->icon().isNull(), false);
        }
    }

    void statusBarAlwaysReadsReady()
    {
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* statusBar = form.findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
        auto* panel = statusBar->findChild<QLabel*>();
        QVERIFY(panel);
        QCOMPARE(panel->text(), QStringLiteral("Ready"));
        // A hint that would otherwise replace the text (hovering a menu item or a button).
        QStatusTipEvent tip(QStringLiteral("Run Selected Backup"));
        QApplication::sendEvent(SetList(form), &tip);
        QVERIFY(panel->isVisible());
        QCOMPARE(statusBar->currentMessage(), QString());
    }

    void everyImageIsVisibleAndDistinct()
    {
        QList<QImage> images;
        for (int index = 0; index < ImageList1Count; ++index) {
            const QIcon icon = ImageList1(index);
            QVERIFY2(!icon.isNull(), qPrintable(QString::number(index)));
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            icon.paint(&painter, image.rect());
            painter.end();
            int drawn = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
            QVERIFY2(drawn >= 20, qPrintable(QStringLiteral("image %1 draws %2 pixels").arg(index).arg(drawn)));
            for (int other = 0; other < images.size(); ++other)
                QVERIFY2(images[other] != image, qPrintable(QStringLiteral("%1 = %2").arg(other).arg(index)));
            images.append(image);
        }
        QVERIFY(ImageList1(ImageList1Count).isNull());
        QVERIFY(!ProgramIcon().pixmap(32).isNull());
    }

    void cutCopyAndPasteWorkOnTheLogPane()
    {
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* log = form.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"));
        log->AppendLine(QStringLiteral("Docs: Starting"));
        log->AppendLine(QStringLiteral("Docs: Finished"));
        log->FlushLines();
        log->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(log));

        log->selectAll();
        Action(form, QStringLiteral("EditCopy"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Docs: Starting\nDocs: Finished"));

        // The record of the runs is read-only: cut and paste leave it as it is.
        QTextCursor cursor = log->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(6, QTextCursor::KeepAnchor);
        log->setTextCursor(cursor);
        Action(form, QStringLiteral("EditCut"))->trigger();
        log->moveCursor(QTextCursor::End);
        Action(form, QStringLiteral("EditPaste"))->trigger();
        QCOMPARE(log->Lines(), (QStringList{"Docs: Starting", "Docs: Finished"}));

        // Ctrl+F anywhere in the window opens the log's find box.
        SetList(form)->setFocus();
        QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), form.findChild<QWidget*>(QStringLiteral("LogFindEdit")));
    }

    void helpShowsTheContentsBesideTheProgram()
    {
        ProgramFolder folder;
        folder.MakeDataFile(QStringLiteral("Doc/ferrilo.htm"), 10);
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QList<HelpLaunch> launches;
        RegisterHtmlHelpBrowse()->SetLauncher([&launches](const HelpLaunch& launch) { launches.append(launch); });
        Action(form, QStringLiteral("HelpContents"))->trigger();
        RegisterHtmlHelpBrowse()->SetLauncher({});
        QCOMPARE(launches.size(), 1);
        QCOMPARE(launches.first().File, folder.Path(QStringLiteral("Doc/ferrilo.htm")));
    }

    void helpWithoutAViewerNamesThePage()
    {
        ProgramFolder folder;
        folder.MakeDataFile(QStringLiteral("Doc/ferrilo.htm"), 10);
        CapturedMessages messages;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        QStringList opened;
        // The program's own launcher, on a desktop with nothing that opens web pages.
        RegisterHtmlHelpBrowse()->SetLauncher(DesktopHelpLauncher);
        SetDesktopOpener([&opened](const QString& file) {
            opened << file;
            return false;
        });
        Action(form, QStringLiteral("HelpContents"))->trigger();
        SetDesktopOpener({});
        const QString page = folder.Path(QStringLiteral("Doc/ferrilo.htm"));
        QCOMPARE(opened, QStringList{page});
        QCOMPARE(messages.Notices.size(), 1);
        QVERIFY2(messages.Notices.first().contains(QDir::toNativeSeparators(page)), qPrintable(messages.Notices.first()));
        QVERIFY(messages.Errors.isEmpty());
    }

    void placementIsRememberedBetweenStarts()
    {
        ProgramFolder folder;
        const QSize size(800, 520);
        QList<int> heights;
        {
            TMainForm form(folder.ProgramFile(), OnlyProgram);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.resize(size);
            form.move(30, 40);
            auto* sets = form.findChild<QSplitter*>(QStringLiteral("Splitter1"));
            auto* items = form.findChild<QSplitter*>(QStringLiteral("Splitter2"));
            sets->setSizes({90, sets->sizes()[0] + sets->sizes()[1] - 90});
            items->setSizes({70, items->sizes()[0] + items->sizes()[1] - 70});
            QTRY_COMPARE(form.size(), size);
            heights = {sets->sizes()[0], items->sizes()[0]};
            Action(form, QStringLiteral("FileExit"))->trigger();
        }
        const QByteArray settings = folder.ReadFile(QStringLiteral("ferrilo"));
        QVERIFY2(settings.contains("[window]"), settings.constData());

        TMainForm again(folder.ProgramFile(), OnlyProgram);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), size);
        QCOMPARE(again.pos(), QPoint(30, 40));
        QCOMPARE(again.findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes().value(0), heights[0]);
        QCOMPARE(again.findChild<QSplitter*>(QStringLiteral("Splitter2"))->sizes().value(0), heights[1]);
        // The temp path stays where it was: the settings' own section is untouched.
        QCOMPARE(again.Settings.TempPath, LoadSettings(folder.ProgramFile()).TempPath);
    }

    void exitClosesTheWindow()
    {
        ProgramFolder folder;
        TMainForm form(folder.ProgramFile(), OnlyProgram);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Action(form, QStringLiteral("FileExit"))->trigger();
        QVERIFY(!form.isVisible());
    }
};

QTEST_MAIN(MainFormTest)
#include "test_mainform.moc"
