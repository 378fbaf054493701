// The settings dialog, the delete confirmation dialog and the about box, run as their commands run them.
#include "support_dialogs.h"
#include "ui/FRAboutUnit.h"
#include "ui/FRSetDeleteUnit.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/FRSettingsUnit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

// What a user does to a dialog that is open.
void Do(QDialog& dlg, const QString& how)
{
    // Keys go to the child that holds the focus, as a real keyboard would send them, and to the
    // dialog itself when no child has it. A key the child does not use travels up to the dialog,
    // where QDialog turns Escape into a rejection and Return into a click on the default button.
    // Sending every key straight to the dialog would miss a child that swallows it.
    QWidget* focused = dlg.focusWidget() ? dlg.focusWidget() : &dlg;
    if (how == "Escape")
        QTest::keyClick(focused, Qt::Key_Escape);
    else if (how == "Enter")
        QTest::keyClick(focused, Qt::Key_Return);
    else if (how == "close box")
        dlg.close();
    else
        Control<QAbstractButton>(dlg, qPrintable(how))->click();
}

// Picks the form by its object name, and any name other than the first three gives the about box,
// so a misspelt name in a data row shows up as a failed comparison or a missing control. The set
// and the settings go in by reference: callers declare them before the returned pointer, so that
// they are destroyed after the dialog.
std::unique_ptr<QWidget> Form(const QString& name, SetData& set, AppData& settings)
{
    if (name == "SetPropDlg")
        return std::make_unique<TSetPropDlg>(set, nullptr);
    if (name == "SettingsDlg")
        return std::make_unique<TSettingsDlg>(settings, nullptr);
    if (name == "SetDeleteDlg")
        return std::make_unique<TSetDeleteDlg>();
    return std::make_unique<TAboutBox>();
}

// Lets one data table cover different kinds of control by asking each kind for its visible text in
// its own way. Anything that is not a button, label or group box is taken for a tab page and must
// have a parent, because the last step goes up from it.
QString TextOf(const QWidget* control)
{
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(control))
        return group->title();
    // A tab page: its tab's title.
    auto* pages = qobject_cast<QTabWidget*>(control->parentWidget()->parentWidget());
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is two parents
    // above a page. A control found elsewhere gives an empty string, which fails the comparison.
    // The const_cast is there only because indexOf takes a non-const pointer.
    return pages ? pages->tabText(pages->indexOf(const_cast<QWidget*>(control))) : QString();
}

}  // namespace

class SmallDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void formsOpenWithCaptionAndSize_data()
    {
        // The form column serves twice: it selects the class in Form and is also the object name
        // the finished dialog must report.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        QTest::newRow("set properties") << "SetPropDlg" << "Backup Set Properties" << QSize(424, 458);
        QTest::newRow("settings") << "SettingsDlg" << "Settings" << QSize(321, 201);
        QTest::newRow("delete") << "SetDeleteDlg" << "Confirm Set Delete" << QSize(297, 155);
        QTest::newRow("about") << "AboutBox" << "About" << QSize(297, 216);
    }
    void formsOpenWithCaptionAndSize()
    {
        QFETCH(QString, form);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        SetData set = SetData::NewSet();
        AppData settings;
        const auto dlg = Form(form, set, settings);
        // Showing the form makes its layouts take effect, and a layout that needs more room
        // enlarges the window. The size must therefore be read after this call.
        dlg->show();
        QCOMPARE(dlg->objectName(), form);
        QCOMPARE(dlg->windowTitle(), caption);
        // The layouts fit in the given size, so the form is not pushed larger.
        QCOMPARE(dlg->size(), size);
    }

    void controlTexts_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        // Pairs of control name and expected text, all for the properties dialog. The first four
        // are tab pages, for which TextOf returns the title of the tab.
        const QList<std::pair<const char*, const char*>> props = {
            {"OptionsTabSheet", "Options"}, {"FileMasksTabSheet", "FileMasks"},
            {"CompressionMasksTabSheet", "CompressionMasks"}, {"ItemsTabSheet", "Items"},
            {"SetNameGB", "Set Name"}, {"TargetPathGB", "Target Path"}, {"TargetPathBrowseBtn", "Browse"},
            {"IncrementalBox", "Incremental backup"}, {"ZipBox", "ZIP compression"}, {"TimestampBox", "Timestamp"},
            {"MultiBox", "Multiple target files"}, {"FullBox", "Full target path"},
            {"TempBox", "Use temp directory"}, {"NewerBox", "Newer files only"},
            {"IncMaskGB", "Include Masks"}, {"ExMaskGB", "Exclude Masks"},
            {"CompIncMaskGB", "Compression Include Masks"}, {"CompExMaskGB", "Compression Exclude Masks"},
            {"IncMaskExampleLabel", "Example: *.exe"}, {"ExMaskExampleLabel", "Example: *.obj"},
            {"CompIncMaskExampleLabel", "Example: *.exe"}, {"CompExMaskExampleLabel", "Example: *.jpg"},
            {"ItemAddBtn", "Add File..."}, {"ItemAddDirBtn", "Add Dir..."}, {"ItemRemoveBtn", "Remove"},
            {"OKBtn", "OK"}, {"CancelBtn", "Cancel"}, {"HelpBtn", "Help"}};
        // The prefix keeps row names apart from those of the other dialogs, which also have an
        // OKBtn and a CancelBtn. The pair for ZipBox, for example, becomes the row "properties
        // ZipBox".
        for (const auto& [control, text] : props)
            QTest::addRow("properties %s", control) << "SetPropDlg" << control << text;
        QTest::newRow("settings group") << "SettingsDlg" << "GroupBox1" << "Temp Directory";
        QTest::newRow("settings browse") << "SettingsDlg" << "BrowseButton" << "Browse";
        QTest::newRow("settings OK") << "SettingsDlg" << "OKBtn" << "OK";
        QTest::newRow("settings Cancel") << "SettingsDlg" << "CancelBtn" << "Cancel";
        // text() returns the caption with its mnemonic marker, so the ampersand belongs to the
        // expected value here, while the Help button of the properties dialog has none.
        QTest::newRow("settings Help") << "SettingsDlg" << "HelpBtn" << "&Help";
        QTest::newRow("delete question") << "SetDeleteDlg" << "SetDelLabel"
                                         << "Are you sure you want to delete the selected backup set?";
        QTest::newRow("delete OK") << "SetDeleteDlg" << "OKBtn" << "OK";
        QTest::newRow("delete Cancel") << "SetDeleteDlg" << "CancelBtn" << "Cancel";
        QTest::newRow("product") << "AboutBox" << "ProductName" << "Ferrilo";
        QTest::newRow("version") << "AboutBox" << "Version" << "v0.4.0";
        QTest::newRow("about OK") << "AboutBox" << "OKButton" << "OK";
    }
    void controlTexts()
    {
        QFETCH(QString, form);
        QFETCH(QString, control);
        QFETCH(QString, text);
        SetData set;
        AppData settings;
        const auto dlg = Form(form, set, settings);
        QCOMPARE(TextOf(Control<QWidget>(*dlg, qPrintable(control))), text);
    }

    void settingsEditTheRecordItIsGiven_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "OKBtn" << int(QDialog::Accepted);
        QTest::newRow("Enter") << "Enter" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "CancelBtn" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "Escape" << int(QDialog::Rejected);
        QTest::newRow("close box") << "close box" << int(QDialog::Rejected);
    }
    // The expected TempPath is the same in every row. Cancel, Escape and the close box change only
    // the result code to Rejected; the typed text still ends up in the record, because the dialog
    // edits the caller's AppData directly.
    void settingsEditTheRecordItIsGiven()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        AppData settings{QStringLiteral("/var/tmp")};
        TSettingsDlg dlg(settings, nullptr);
        auto* edit = Control<QLineEdit>(dlg, "TempDirEdit");
        QCOMPARE(edit->text(), QStringLiteral("/var/tmp"));
        const int got = ExecAndDo(dlg, [&] {
            edit->setFocus();
            // With the old text selected, the first typed character replaces it. Without this the
            // new path would be mixed with "/var/tmp".
            edit->selectAll();
            // Kept exactly as typed: no separator turned, no trailing one dropped.
            QTest::keyClicks(edit, "C:/temp/");
            Do(dlg, how);
        });
        QCOMPARE(got, result);
        QCOMPARE(settings.TempPath, QStringLiteral("C:/temp/"));
    }

    void settingsBrowse()
    {
        AppData settings{QStringLiteral("/var/tmp")};
        TSettingsDlg dlg(settings, nullptr);
        QString picked;
        QStringList asked;
        // Replaces the folder chooser, so no real one opens and waits for a user. The picked
        // variable is captured by reference: it is empty at the first click, which stands for a
        // cancelled choice and must leave the path alone, and "/scratch" at the second.
        dlg.TempDirDialog1 = [&](QWidget*, const QString& title, const QString& start) {
            asked << title + " | " + start;
            return picked;
        };
        Click(dlg, "BrowseButton");
        QCOMPARE(settings.TempPath, QStringLiteral("/var/tmp"));
        picked = QStringLiteral("/scratch");
        Click(dlg, "BrowseButton");
        QCOMPARE(settings.TempPath, picked);
        QCOMPARE(Control<QLineEdit>(dlg, "TempDirEdit")->text(), picked);
        // Both requests start at /var/tmp, since the first one changed nothing. The extra
        // parentheses keep the commas in the braces from being read as separate macro arguments.
        QCOMPARE(asked, (QStringList{"Select Temp Directory | /var/tmp", "Select Temp Directory | /var/tmp"}));
    }

    void settingsHelp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Help button") << "HelpBtn";
        QTest::newRow("F1 in the edit") << "TempDirEdit";
        QTest::newRow("F1 on Browse") << "BrowseButton";
        QTest::newRow("F1 on OK") << "OKBtn";
    }
    void settingsHelp()
    {
        QFETCH(QString, how);
        RecordedHelp help;
        AppData settings;
        TSettingsDlg dlg(settings, nullptr);
        // Keyboard focus needs an active window, so the F1 rows depend on this having succeeded
        // before setFocus is called.
        QVERIFY(ShowActive(dlg));
        // The row value is a control name in each case; only the Help button is clicked, the
        // others receive the focus and then F1.
        if (how == "HelpBtn") {
            Click(dlg, "HelpBtn");
        } else {
            auto* control = Control<QWidget>(dlg, qPrintable(how));
            control->setFocus();
            QTest::keyClick(control, Qt::Key_F1);
        }
        // Comparing the whole list also proves that the help was opened once, not once per widget
        // the key passed through.
        QCOMPARE(help.Viewer->Shown, QStringList{"#applicationsettings"});
        QVERIFY(dlg.isVisible());
    }

    void deleteConfirmation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "OKBtn" << int(QDialog::Accepted);
        QTest::newRow("Enter") << "Enter" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "CancelBtn" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "Escape" << int(QDialog::Rejected);
        QTest::newRow("close box") << "close box" << int(QDialog::Rejected);
    }
    void deleteConfirmation()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        // One dialog serves every deletion: an earlier answer must not carry over.
        TSetDeleteDlg dlg;
        // The first run ends with the opposite of the expected answer. For the Escape row, which
        // expects Rejected, OK is clicked first and gives Accepted; Escape on the same object must
        // then still give Rejected. A result left over from the first run would be noticed.
        const int opposite = result == QDialog::Accepted ? QDialog::Rejected : QDialog::Accepted;
        QCOMPARE(ExecAndDo(dlg, [&] { Do(dlg, opposite == QDialog::Accepted ? "OKBtn" : "CancelBtn"); }), opposite);
        QCOMPARE(ExecAndDo(dlg, [&] { Do(dlg, how); }), result);
    }

    void aboutBox_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << "OKButton";
        QTest::newRow("Enter") << "Enter";
    }
    void aboutBox()
    {
        QFETCH(QString, how);
        TAboutBox box;
        QCOMPARE(ExecAndDo(box, [&] { Do(box, how); }), int(QDialog::Accepted));
        // The wording of these lines is left free and only has to be there. The name passed as the
        // message tells which label was empty.
        for (const char* line : {"Author", "Terms", "Contact"})
            QVERIFY2(!Control<QLabel>(box, line)->text().isEmpty(), line);
        const auto* icon = Control<QLabel>(box, "ProgramIcon");
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(icon->size(), QSize(65, 65));
    }

private:
    // Kept under plain private, not among the slots, because Qt Test runs each private slot as a
    // test function.
    static void Click(const QWidget& dlg, const char* button) { Control<QAbstractButton>(dlg, button)->click(); }
};

// Supplies main(). The .moc include after it is required because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(SmallDialogsTest)
#include "test_smalldialogs.moc"
