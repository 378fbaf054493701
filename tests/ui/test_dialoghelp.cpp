// The dialogs' help reaches the real help pages: each Help button and F1 place opens its own page.
#include "support_dialogs.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/FRSettingsUnit.h"
#include "ui/Htmlhelpbrowse.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>

// Clicks a dialog's Help button, or presses F1 on a focused button, and checks which page file the
// help system hands to its viewer. The viewer registered before each test only records the file of
// each launch in a list, so no browser is needed. The help system is one shared instance, so it is
// pointed at the real help file before each test and shut down afterwards. Each test starts with
// an empty list, expects one launch and checks that the page exists on disk.
class DialogHelpTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        launched.clear();
        HelpSystem::Instance().SetHelpFile(QStringLiteral(FERRILO_SOURCE_DIR "/Doc/ferrilo.htm"));
        // The callback captures this and writes to launched, so it must not be called once this
        // object is gone.
        viewer = THTMLHelpBrowse::Register(HelpSystem::Instance(),
                                           [this](const HelpLaunch& launch) { launched << launch.File; });
    }
    void cleanup()
    {
        HelpSystem::Instance().Shutdown();
        HelpSystem::Instance().SetHelpFile(QString());
        viewer.reset();
    }

    void helpOpensThePageOfEachPlace_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("file");
        QTest::newRow("options") << "OptionsTabSheet" << "optionstab.htm";
        QTest::newRow("file masks") << "FileMasksTabSheet" << "filemaskstab.htm";
        QTest::newRow("compression masks") << "CompressionMasksTabSheet" << "compressionmaskstab.htm";
        QTest::newRow("items") << "ItemsTabSheet" << "itemstab.htm";
        // An empty page stands for the settings dialog; the other rows name a tab of the set
        // properties dialog.
        QTest::newRow("settings") << "" << "applicationsettings.htm";
    }
    void helpOpensThePageOfEachPlace()
    {
        QFETCH(QString, page);
        QFETCH(QString, file);
        CapturedMessages messages;
        SetData set = SetData::NewSet();
        AppData settings;
        std::unique_ptr<QDialog> dlg;
        if (page.isEmpty()) {
            dlg = std::make_unique<TSettingsDlg>(settings, nullptr);
        } else {
            dlg = std::make_unique<TSetPropDlg>(set, nullptr);
            // One HelpBtn serves all the tabs, so the tab made current here decides which page is
            // expected.
            Control<QTabWidget>(*dlg, "SetPropPageControl")->setCurrentWidget(Control<QWidget>(*dlg, qPrintable(page)));
        }
        Control<QAbstractButton>(*dlg, "HelpBtn")->click();
        QCOMPARE(messages.Errors, QStringList());
        QCOMPARE(launched.size(), 1);
        QCOMPARE(QFileInfo(launched[0]).fileName(), file);
        // A matching name alone would also pass for a page that does not exist.
        QVERIFY(QFileInfo(launched[0]).isFile());
    }

    void f1OnTheButtonsOpensTheOverview()
    {
        SetData set = SetData::NewSet();
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        // OK waits for a name, so a new set's dialog takes the question on Cancel.
        auto* cancel = Control<QWidget>(dlg, "CancelBtn");
        cancel->setFocus();
        QVERIFY(cancel->hasFocus());
        QTest::keyClick(cancel, Qt::Key_F1);
        QCOMPARE(launched.size(), 1);
        QCOMPARE(QFileInfo(launched[0]).fileName(), QStringLiteral("setpropertiesoverview.htm"));
        QVERIFY(QFileInfo(launched[0]).isFile());
    }

private:
    std::shared_ptr<THTMLHelpBrowse> viewer;
    QStringList launched;
};

QTEST_MAIN(DialogHelpTest)
#include "test_dialoghelp.moc"
