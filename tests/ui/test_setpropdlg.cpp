// The set properties dialog driven as a user would: option rules, masks, items, OK, Cancel, help.
#include "platform/PathText.h"
#include "support_dialogs.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/ServerTargetDialog.h"
#include "ftp/FtpAddress.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(SetData)

namespace {

// A set with every option given; Type and FullTargetPath are set so a rule that touched them would show.
SetData Options(const QString& target, int newer, int compress, int targetType, int useTemp)
{
    SetData set = SetData::NewSet();
    set.Name = QStringLiteral("Docs");
    set.TargetPath = target;
    set.Type = 1;
    set.FullTargetPath = 0;
    set.Timestamp = 1;
    set.Newer = newer;
    set.Compress = compress;
    set.TargetType = targetType;
    set.UseTemp = useTemp;
    return set;
}

const char* const OptionBoxes[] = {"IncrementalBox", "ZipBox", "TimestampBox", "MultiBox",
                                   "FullBox", "TempBox", "NewerBox"};

// The boxes' states as the record's fields would hold them, in the order of OptionBoxes.
QList<int> BoxStates(const QWidget& dlg)
{
    QList<int> states;
    for (const char* name : OptionBoxes)
        states << (Control<QCheckBox>(dlg, name)->isChecked() ? 1 : 0);
    return states;
}

QList<int> Fields(const SetData& set)
{
    return {set.Type, set.Compress, set.Timestamp, set.TargetType, set.FullTargetPath, set.UseTemp, set.Newer};
}

QStringList DisabledBoxes(const QWidget& dlg)
{
    QStringList names;
    for (const char* name : OptionBoxes) {
        if (!Control<QCheckBox>(dlg, name)->isEnabled())
            names << QString::fromLatin1(name);
    }
    return names;
}

QStringList Rows(const QListWidget* box)
{
    QStringList rows;
    for (int i = 0; i < box->count(); ++i)
        rows << box->item(i)->text();
    return rows;
}

QStringList Texts(const MaskList& masks)
{
    return QStringList(masks.begin(), masks.end());
}

QStringList Paths(const ItemList& items)
{
    QStringList paths;
    for (const ItemData& item : items) {
        paths << item.Path;
        if (item.Size != 0)
            paths << QStringLiteral("(size %1)").arg(item.Size);
    }
    return paths;
}

void Click(const QWidget& dlg, const char* button)
{
    Control<QAbstractButton>(dlg, button)->click();
}

struct MaskControls {
    const char* edit;
    const char* box;
    const char* add;
    const char* remove;
    MaskList SetData::*list;
};

const MaskControls MaskTable[] = {
    {"IncMaskEdit", "IncMaskLBox", "IncMaskAddBtn", "IncMaskRemoveBtn", &SetData::IncludeMasks},
    {"ExMaskEdit", "ExMaskLBox", "ExMaskAddBtn", "ExMaskRemoveBtn", &SetData::ExcludeMasks},
    {"CompIncMaskEdit", "CompIncMaskLBox", "CompIncMaskIncBtn", "CompIncMaskRemoveBtn",
     &SetData::CompressIncludeMasks},
    {"CompExMaskEdit", "CompExMaskLBox", "CompExMaskAddBtn", "CompExMaskRemoveBtn", &SetData::CompressExcludeMasks},
};

}  // namespace

class SetPropDlgTest : public QObject {
    Q_OBJECT
private slots:
    void rulesBringRecordIntoLineOnOpening_data()
    {
        QTest::addColumn<SetData>("given");
        QTest::addColumn<SetData>("expected");
        QTest::addColumn<QStringList>("disabled");
        const QString ftp = QStringLiteral("ftp://me:pw@127.0.0.1/bak");
        //                                                target      newer zip multi temp
        QTest::newRow("consistent") << Options("/srv/bak", 0, 1, 0, 0) << Options("/srv/bak", 0, 1, 0, 0)
                                    << QStringList();
        QTest::newRow("newer with zip") << Options("/srv/bak", 1, 1, 0, 0) << Options("/srv/bak", 1, 0, 1, 0)
                                        << QStringList{"ZipBox", "MultiBox"};
        QTest::newRow("copy with single") << Options("/srv/bak", 0, 0, 0, 1) << Options("/srv/bak", 0, 0, 1, 1)
                                          << QStringList{"MultiBox"};
        QTest::newRow("ftp target") << Options(ftp, 1, 1, 0, 0) << Options(ftp, 0, 1, 0, 1)
                                    << QStringList{"TempBox", "NewerBox"};
        QTest::newRow("ftp target, copy") << Options(ftp, 1, 0, 0, 0) << Options(ftp, 0, 0, 1, 1)
                                          << QStringList{"MultiBox", "TempBox", "NewerBox"};
        QTest::newRow("ftp: inside the text") << Options("x-ftp:y", 1, 1, 1, 0) << Options("x-ftp:y", 0, 1, 1, 1)
                                              << QStringList{"TempBox", "NewerBox"};
        QTest::newRow("FTP: in capitals") << Options("FTP://h/d", 1, 1, 0, 0) << Options("FTP://h/d", 1, 0, 1, 0)
                                          << QStringList{"ZipBox", "MultiBox"};
        // An SSH server keeps file times and takes no temp folder: the ftp rules do not hold.
        QTest::newRow("sftp target") << Options("sftp://me@nas//srv/bak", 1, 0, 1, 0)
                                     << Options("sftp://me@nas//srv/bak", 1, 0, 1, 0) << QStringList{"ZipBox", "MultiBox"};
        QTest::newRow("empty target") << Options("", 1, 0, 0, 0) << Options("", 1, 0, 1, 0)
                                      << QStringList{"ZipBox", "MultiBox"};
        // No box changes while this one opens, so no handler runs on its own.
        SetData allOff;
        SetData allOffInLine = allOff;
        allOffInLine.TargetType = 1;
        QTest::newRow("every option off, no target") << allOff << allOffInLine << QStringList{"MultiBox"};
    }
    void rulesBringRecordIntoLineOnOpening()
    {
        QFETCH(SetData, given);
        QFETCH(SetData, expected);
        QFETCH(QStringList, disabled);
        SetData set = given;
        TSetPropDlg dlg(set, nullptr);
        QCOMPARE(Fields(set), Fields(expected));
        QVERIFY(set == expected);
        QCOMPARE(BoxStates(dlg), Fields(set));
        QCOMPARE(DisabledBoxes(dlg), disabled);
        QCOMPARE(Control<QLineEdit>(dlg, "SetNameEdit")->text(), given.Name);
        QCOMPARE(Control<QLineEdit>(dlg, "TargetPathEdit")->text(), given.TargetPath);
        QCOMPARE(Control<QTabWidget>(dlg, "SetPropPageControl")->currentWidget()->objectName(),
                 QStringLiteral("OptionsTabSheet"));
    }

    void zipCompressionUntickedAndTickedAgain()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        auto* multi = Control<QCheckBox>(dlg, "MultiBox");

        Click(dlg, "ZipBox");
        QCOMPARE(set.Compress, 0);
        QCOMPARE(set.TargetType, 1);
        QVERIFY(multi->isChecked());
        QVERIFY(!multi->isEnabled());

        Click(dlg, "ZipBox");
        QCOMPARE(set.Compress, 1);
        QCOMPARE(set.TargetType, 1);
        QVERIFY(multi->isChecked());
        QVERIFY(multi->isEnabled());

        Click(dlg, "MultiBox");
        QCOMPARE(set.TargetType, 0);
    }

    void verifyBoxStandsAlone()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        set.Verify = 1;
        TSetPropDlg dlg(set, nullptr);
        auto* verify = Control<QCheckBox>(dlg, "VerifyBox");
        QCOMPARE(verify->text(), QStringLiteral("Verify after backup"));
        QVERIFY(verify->isChecked());
        Click(dlg, "VerifyBox");
        QCOMPARE(set.Verify, 0);
        // The option rules neither look at it nor change it.
        Click(dlg, "NewerBox");
        Control<QLineEdit>(dlg, "TargetPathEdit")->setText("ftp://u:p@h/x");
        QCOMPARE(set.Verify, 0);
        QVERIFY(verify->isEnabled());
        Click(dlg, "VerifyBox");
        QCOMPARE(set.Verify, 1);
    }

    void newerFilesOnlyTurnsZipOff()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        Click(dlg, "NewerBox");
        QCOMPARE(Fields(set), Fields(Options("/srv/bak", 1, 0, 1, 0)));
        QCOMPARE(DisabledBoxes(dlg), (QStringList{"ZipBox", "MultiBox"}));
        Click(dlg, "NewerBox");
        QCOMPARE(Fields(set), Fields(Options("/srv/bak", 0, 0, 1, 0)));
        QCOMPARE(DisabledBoxes(dlg), QStringList{"MultiBox"});
    }

    void typingAndDeletingFtp_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ftpRule");
        QTest::newRow("ftp: in the middle") << "/srv/bak" << 4 << "ftp:" << true;
        QTest::newRow("whole ftp target") << "" << 0 << "ftp://me:pw@host/d" << true;
        QTest::newRow("FTP: in capitals") << "/srv/bak" << 4 << "FTP:" << false;
        QTest::newRow("ftp without colon") << "/srv/bak" << 0 << "ftp" << false;
        QTest::newRow("whole sftp target") << "" << 0 << "sftp://me@nas/bak" << false;
    }
    void typingAndDeletingFtp()
    {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, typed);
        QFETCH(bool, ftpRule);
        // Newer files only and plain copy: the ftp rule turns Newer off and the temp directory on.
        SetData set = Options(start, 1, 0, 1, 0);
        TSetPropDlg dlg(set, nullptr);
        auto* edit = Control<QLineEdit>(dlg, "TargetPathEdit");
        edit->setCursorPosition(cursor);
        QTest::keyClicks(edit, typed);
        QCOMPARE(set.TargetPath, QString(start).insert(cursor, typed));
        if (ftpRule) {
            QCOMPARE(Fields(set), Fields(Options(set.TargetPath, 0, 0, 1, 1)));
            QCOMPARE(DisabledBoxes(dlg), (QStringList{"MultiBox", "TempBox", "NewerBox"}));
        } else {
            QCOMPARE(Fields(set), Fields(Options(set.TargetPath, 1, 0, 1, 0)));
            QCOMPARE(DisabledBoxes(dlg), (QStringList{"ZipBox", "MultiBox"}));
        }

        for (qsizetype i = 0; i < typed.size(); ++i)
            QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(set.TargetPath, start);
        // Both boxes come back as they were left: the temp directory stays on after an ftp target.
        QCOMPARE(Fields(set), Fields(Options(start, ftpRule ? 0 : 1, 0, 1, ftpRule ? 1 : 0)));
        QCOMPARE(DisabledBoxes(dlg), ftpRule ? QStringList{"MultiBox"} : (QStringList{"ZipBox", "MultiBox"}));
    }

    // FTP over TLS applies only to ftp targets: the box is enabled only while the target is one,
    // and keeps its state across a target that is not.
    void ftpOverTlsBox()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        QCOMPARE(set.FtpTls, 1);  // new sets start with TLS
        TSetPropDlg dlg(set, nullptr);
        auto* box = Control<QCheckBox>(dlg, "FtpTlsBox");
        QCOMPARE(box->text(), QStringLiteral("FTP over TLS"));
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());

        auto* edit = Control<QLineEdit>(dlg, "TargetPathEdit");
        edit->setText(QStringLiteral("ftp://me:pw@nas/bak"));
        QVERIFY(box->isEnabled());
        Click(dlg, "FtpTlsBox");
        QCOMPARE(set.FtpTls, 0);
        edit->setText(QStringLiteral("/srv/bak"));
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
        QCOMPARE(set.FtpTls, 0);

        SetData plain = Options("ftp://me:pw@nas/bak", 0, 1, 0, 1);
        plain.FtpTls = 0;
        TSetPropDlg plainDlg(plain, nullptr);
        QVERIFY(Control<QCheckBox>(plainDlg, "FtpTlsBox")->isEnabled());
        QVERIFY(!Control<QCheckBox>(plainDlg, "FtpTlsBox")->isChecked());
        QCOMPARE(plain.FtpTls, 0);
    }

    // An s3 target brings its own options: plain HTTP with a warning, region, profile, the pinned
    // certificate; archives go through the temp folder; a text that names no store is refused at OK
    // and a valid one is kept as typed (its '/' are no path separators).
    void s3TargetOptions()
    {
        CapturedMessages messages;
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        set.Name = QStringLiteral("Offsite");
        set.S3Cert = QStringLiteral("AB:CD");
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* box = Control<QWidget>(dlg, "S3OptionsBox");
        QVERIFY(!box->isVisible());

        Control<QLineEdit>(dlg, "TargetPathEdit")->setText(QStringLiteral("s3://store.example:9000/bak/host1"));
        QVERIFY(box->isVisible());
        QVERIFY(Control<QCheckBox>(dlg, "TempBox")->isChecked());
        QVERIFY(!Control<QCheckBox>(dlg, "TempBox")->isEnabled());
        QVERIFY(Control<QCheckBox>(dlg, "NewerBox")->isEnabled());
        QVERIFY(!Control<QCheckBox>(dlg, "FtpTlsBox")->isEnabled());
        auto* warning = Control<QLabel>(dlg, "S3HttpWarning");
        QVERIFY(!warning->isVisible());
        Click(dlg, "S3HttpBox");
        QVERIFY(warning->isVisible());
        QVERIFY(warning->text().contains(QStringLiteral("in clear")));
        QCOMPARE(set.S3Http, 1);
        Control<QLineEdit>(dlg, "S3RegionEdit")->setText(QStringLiteral(" eu-central-1 "));
        Control<QLineEdit>(dlg, "S3ProfileEdit")->setText(QStringLiteral("backup"));
        QVERIFY(Control<QLabel>(dlg, "S3CertLabel")->text().contains(QStringLiteral("AB:CD")));
        Click(dlg, "S3CertForgetBtn");
        QCOMPARE(set.S3Cert, QString());

        Control<QLineEdit>(dlg, "TargetPathEdit")->setText(QStringLiteral("s3://me:secret@store.example/bak"));
        Click(dlg, "OKBtn");
        QVERIFY(dlg.isVisible());
        QCOMPARE(messages.Notices.size(), 1);
        QVERIFY2(messages.Notices[0].startsWith(QStringLiteral("The S3 target is not valid: ")), qPrintable(messages.Notices[0]));
        QVERIFY(!messages.Notices[0].contains(QStringLiteral("secret")));

        Control<QLineEdit>(dlg, "TargetPathEdit")->setText(QStringLiteral("s3://store.example:9000/bak/host1/"));
        Click(dlg, "OKBtn");
        QVERIFY(!dlg.isVisible());
        QCOMPARE(set.TargetPath, QStringLiteral("s3://store.example:9000/bak/host1/"));
        QCOMPARE(set.S3Region, QStringLiteral("eu-central-1"));
        QCOMPARE(set.S3Profile, QStringLiteral("backup"));
        QCOMPARE(set.S3Http, 1);
    }

    void masksAddedAndRemoved_data()
    {
        QTest::addColumn<int>("list");
        QTest::newRow("include") << 0;
        QTest::newRow("exclude") << 1;
        QTest::newRow("compression include") << 2;
        QTest::newRow("compression exclude") << 3;
    }
    void masksAddedAndRemoved()
    {
        QFETCH(int, list);
        const MaskControls& c = MaskTable[list];
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        (set.*c.list).Append(QStringLiteral("*.old"));
        SetData expected = set;
        TSetPropDlg dlg(set, nullptr);
        auto* edit = Control<QLineEdit>(dlg, c.edit);
        auto* box = Control<QListWidget>(dlg, c.box);
        QCOMPARE(Rows(box), QStringList{"*.old"});

        for (const QString& typed : {QStringLiteral("*.txt"), QString(), QStringLiteral("*.txt")}) {
            QTest::keyClicks(edit, typed);
            Click(dlg, c.add);
            QCOMPARE(edit->text(), QString());
        }
        const QStringList added{"*.old", "*.txt", "", "*.txt"};
        QCOMPARE(Texts(set.*c.list), added);
        QCOMPARE(Rows(box), added);

        box->clearSelection();
        Click(dlg, c.remove);
        QCOMPARE(Texts(set.*c.list), added);

        box->setCurrentRow(1);
        Click(dlg, c.remove);
        const QStringList left{"*.old", "", "*.txt"};
        QCOMPARE(Texts(set.*c.list), left);
        QCOMPARE(Rows(box), left);
        // One click removes one chosen entry: no neighbour is chosen in its place.
        Click(dlg, c.remove);
        QCOMPARE(Texts(set.*c.list), left);

        // Only this list changed.
        for (const QString& mask : left.mid(1))
            (expected.*c.list).Append(mask);
        QVERIFY(set == expected);
    }

    void itemsAddedThroughPickers()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        set.Items.Append(ItemData{QStringLiteral("/home/me/old"), 1234});
        TSetPropDlg dlg(set, nullptr);
        QStringList asked;
        QStringList files;
        QString folder;
        dlg.ItemAddDialog = [&](QWidget*, const QString& title, const QString& filter) {
            asked << title + " | " + filter;
            return files;
        };
        dlg.ItemAddDirDialog = [&](QWidget*, const QString& title, const QString&) {
            asked << title;
            return folder;
        };
        auto* box = Control<QListWidget>(dlg, "ItemLBox");

        Click(dlg, "ItemAddBtn");  // cancelled
        Click(dlg, "ItemAddDirBtn");  // cancelled
        QCOMPARE(Paths(set.Items), (QStringList{"/home/me/old", "(size 1234)"}));

        files = QStringList{"/data/b.txt", "/data/a b.txt"};
        Click(dlg, "ItemAddBtn");
        folder = QStringLiteral("/data/docs");
        Click(dlg, "ItemAddDirBtn");
        const QStringList all{"/home/me/old", "/data/b.txt", "/data/a b.txt", "/data/docs"};
        QCOMPARE(Paths(set.Items), (QStringList{all[0], "(size 1234)"} + all.mid(1)));
        QCOMPARE(Rows(box), all);
        QCOMPARE(asked, (QStringList{"Select Files | All Files (*)", "Select Directory",
                                     "Select Files | All Files (*)", "Select Directory"}));

        box->clearSelection();
        Click(dlg, "ItemRemoveBtn");
        QCOMPARE(Rows(box), all);
        box->setCurrentRow(0);
        Click(dlg, "ItemRemoveBtn");
        QCOMPARE(Paths(set.Items), all.mid(1));
        QCOMPARE(Rows(box), all.mid(1));
        Click(dlg, "ItemRemoveBtn");
        QCOMPARE(Paths(set.Items), all.mid(1));
    }

    void defaultPickersAreQtFileDialogs()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Qt's file dialog remembers the places it visited in the user's settings: keep them in tmp.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.filePath(QStringLiteral("config")));
        const QString folder = tmp.filePath(QStringLiteral("docs"));
        const QString file = tmp.filePath(QStringLiteral("notes.txt"));
        QVERIFY(QDir().mkpath(folder));
        QFile touch(file);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.close();

        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        // Answers the next file dialog that opens as a user would: goes to a place and accepts.
        QString title;
        const auto answer = [&title](const std::function<void(QFileDialog*)>& choose) {
            // The dialog fills its file list in the background and refuses a file it has not
            // listed yet, so keep answering the same dialog until it has closed.
            auto* poll = new QTimer;
            auto picked = std::make_shared<QPointer<QFileDialog>>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, choose, &title, picked, answered] {
                if (*answered && (picked->isNull() || !(*picked)->isVisible())) {
                    poll->deleteLater();
                    return;
                }
                if (!*answered)
                    *picked = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QFileDialog* picker = *picked;
                if (!picker)
                    return;
                *answered = true;
                title = picker->windowTitle();
                choose(picker);
                static_cast<QDialog*>(picker)->accept();
            });
            poll->start(10);
        };

        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        answer([&](QFileDialog* picker) {
            mode = picker->fileMode();
            picker->setDirectory(folder);
        });
        Click(dlg, "ItemAddDirBtn");
        QCOMPARE(title, QStringLiteral("Select Directory"));
        QCOMPARE(mode, QFileDialog::Directory);

        answer([&](QFileDialog* picker) {
            mode = picker->fileMode();
            picker->setDirectory(tmp.path());
            // Typed into the name box, as a user would; selecting waits for the background listing.
            if (auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QFileInfo(file).fileName());
        });
        Click(dlg, "ItemAddBtn");
        QCOMPARE(title, QStringLiteral("Select Files"));
        QCOMPARE(mode, QFileDialog::ExistingFiles);

        // The folder picked is the item itself, not its parent.
        QCOMPARE(Paths(set.Items), (QStringList{ToNativeSeparators(folder), ToNativeSeparators(file)}));
    }

    void targetPickedWithBrowse()
    {
        SetData set = Options("ftp://me:pw@host/d", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        QString picked;
        QStringList asked;
        dlg.TargetPathDialog = [&](QWidget*, const QString& title, const QString& start) {
            asked << title + " | " + start;
            return picked;
        };
        Click(dlg, "TargetPathBrowseBtn");
        QCOMPARE(set.TargetPath, QStringLiteral("ftp://me:pw@host/d"));

        picked = QStringLiteral("/srv/backup");
        Click(dlg, "TargetPathBrowseBtn");
        QCOMPARE(set.TargetPath, picked);
        QCOMPARE(Control<QLineEdit>(dlg, "TargetPathEdit")->text(), picked);
        QCOMPARE(DisabledBoxes(dlg), QStringList());
        QCOMPARE(set.UseTemp, 1);

        Click(dlg, "TargetPathBrowseBtn");
        // An ftp target is no folder to start from; a folder target is.
        QCOMPARE(asked, (QStringList{"Select Target Path | ", "Select Target Path | ", "Select Target Path | /srv/backup"}));
    }

    void okNormalisesTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("stored");
        const QString s = PathSeparator;
        QTest::newRow("drive folder, slash at end") << "C:/backup/" << "C:" + s + "backup";
        QTest::newRow("drive root") << "C:/" << "C:";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("only one separator dropped") << "/srv//" << s + "srv" + s;
        QTest::newRow("no separator at end") << "/srv/bak" << s + "srv" + s + "bak";
        QTest::newRow("ftp target") << "ftp://me:pw@host/d/" << "ftp:" + s + s + "me:pw@host" + s + "d";
        QTest::newRow("sftp target") << "sftp://me@nas:2222/bak/" << "sftp://me@nas:2222/bak";
        QTest::newRow("sftp root keeps its //") << "sftp://me@nas//" << "sftp://me@nas//";
        QTest::newRow("empty") << "" << "";
    }
    void okNormalisesTarget()
    {
        QFETCH(QString, target);
        QFETCH(QString, stored);
        SetData set = Options(target, 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        dlg.show();
        Click(dlg, "OKBtn");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(set.TargetPath, stored);
        QCOMPARE(Control<QLineEdit>(dlg, "TargetPathEdit")->text(), target);
    }

    void okRefusesNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("free name") << "Photos" << false;
        QTest::newRow("dot in a name") << ".hidden" << false;
        QTest::newRow("name in use") << "Docs" << true;
        QTest::newRow("slash") << "a/b" << true;
        // A backslash separates folders on Windows only; elsewhere it is a plain character of a name.
        QTest::newRow("backslash") << "a\\b" << (PathSeparator == u'\\');
        QTest::newRow("dot") << "." << true;
        QTest::newRow("dot dot") << ".." << true;
    }
    void okRefusesNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        CapturedMessages messages;
        SetData set = Options("/srv/bak/", 0, 1, 0, 0);
        QStringList asked;
        TSetPropDlg dlg(set, nullptr, [&](const QString& n) {
            asked << n;
            return n == QStringLiteral("Docs");
        });
        QVERIFY(ShowActive(dlg));
        Control<QLineEdit>(dlg, "SetNameEdit")->setText(name);
        Click(dlg, "OKBtn");
        QCOMPARE(set.Name, name);
        QCOMPARE(dlg.isVisible(), refused);
        QCOMPARE(messages.Notices.size(), refused ? 1 : 0);
        // A refused OK leaves the target as typed: the user goes on editing.
        QCOMPARE(set.TargetPath, refused ? QStringLiteral("/srv/bak/") : PathSeparator + QStringLiteral("srv") + PathSeparator + "bak");
        if (refused)
            QCOMPARE(QApplication::focusWidget(), Control<QWidget>(dlg, "SetNameEdit"));
        if (!name.contains(u'/') && !name.contains(PathSeparator) && name != "." && name != "..")
            QCOMPARE(asked, QStringList{name});
    }

    // OK waits for a name: a set without one would be lost with everything typed for it. A new set's
    // dialog starts in the name.
    void okWaitsForAName()
    {
        SetData set = SetData::NewSet();
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* ok = Control<QPushButton>(dlg, "OKBtn");
        QCOMPARE(QApplication::focusWidget(), Control<QWidget>(dlg, "SetNameEdit"));
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(QApplication::focusWidget(), "Home");
        QVERIFY(ok->isEnabled());
        Control<QLineEdit>(dlg, "SetNameEdit")->clear();
        QVERIFY(!ok->isEnabled());
        ok->click();
        QVERIFY(dlg.isVisible());
    }

    // A mask typed and not added is kept: Enter in its edit adds it, and OK adds what is still typed.
    void typedMaskKept()
    {
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* include = Control<QLineEdit>(dlg, "IncMaskEdit");
        include->setFocus();
        QTest::keyClicks(include, "*.txt");
        QTest::keyClick(include, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        QCOMPARE(QList<QString>(set.IncludeMasks.begin(), set.IncludeMasks.end()), QStringList{"*.txt"});
        QVERIFY(include->text().isEmpty());
        include->setText("*.doc");
        Control<QLineEdit>(dlg, "CompExMaskEdit")->setText("*.jpg");
        Click(dlg, "OKBtn");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(QList<QString>(set.IncludeMasks.begin(), set.IncludeMasks.end()), (QStringList{"*.txt", "*.doc"}));
        QCOMPARE(QList<QString>(set.CompressExcludeMasks.begin(), set.CompressExcludeMasks.end()), QStringList{"*.jpg"});
        QCOMPARE(set.ExcludeMasks.Count(), 0);
    }

    // The pinned certificate of an ftp target is shown; Forget drops it from the record.
    void pinnedCertificateForgotten()
    {
        SetData set = Options("ftp://u:p@nas/bak", 0, 1, 0, 0);
        set.FtpCert = QStringLiteral("AB:CD");
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* label = Control<QLabel>(dlg, "FtpCertLabel");
        auto* forget = Control<QPushButton>(dlg, "FtpCertForgetBtn");
        QVERIFY(label->isVisible() && forget->isVisible());
        QVERIFY(label->text().contains("AB:CD"));
        forget->click();
        QCOMPARE(set.FtpCert, QString());
        QVERIFY(!forget->isVisible());
        QVERIFY(!label->text().contains("AB:CD"));
    }

    // An sftp target shows its key file and pinned host key; a pin can be forgotten; a text with a
    // password is refused at OK and never reaches the set.
    void sftpKeysAndRefusedPassword()
    {
        SetData set = Options("sftp://me@nas/bak", 0, 1, 0, 0);
        set.SftpHostKey = QStringLiteral("SHA256:abc");
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* label = Control<QLabel>(dlg, "SftpHostKeyLabel");
        auto* forget = Control<QPushButton>(dlg, "SftpHostKeyForgetBtn");
        auto* key = Control<QLineEdit>(dlg, "SftpKeyEdit");
        QVERIFY(label->isVisible() && forget->isVisible() && key->isVisible());
        QVERIFY(!Control<QLabel>(dlg, "FtpCertLabel")->isVisible());
        QVERIFY(!Control<QCheckBox>(dlg, "FtpTlsBox")->isEnabled());
        QVERIFY(label->text().contains("SHA256:abc"));
        forget->click();
        QCOMPARE(set.SftpHostKey, QString());
        QVERIFY(!forget->isVisible());
        key->setText(QStringLiteral(" ~/.ssh/backup_ed25519 "));
        QCOMPARE(set.SftpKey, QStringLiteral("~/.ssh/backup_ed25519"));

        CapturedMessages messages;
        Control<QLineEdit>(dlg, "TargetPathEdit")->setText(QStringLiteral("sftp://me:secret@nas/bak"));
        Click(dlg, "OKBtn");
        QVERIFY(dlg.isVisible());
        QCOMPARE(messages.Notices.size(), 1);
        QVERIFY(messages.Notices[0].contains("never holds a password"));
        Control<QLineEdit>(dlg, "TargetPathEdit")->setText(QStringLiteral("sftp://me@nas/bak"));
        Click(dlg, "OKBtn");
        QVERIFY(!dlg.isVisible());
        QCOMPARE(set.TargetPath, QStringLiteral("sftp://me@nas/bak"));

        // A local folder shows none of it.
        SetData local = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg plain(local, nullptr);
        QVERIFY(ShowActive(plain));
        QVERIFY(!Control<QLineEdit>(plain, "SftpKeyEdit")->isVisible());
        QVERIFY(!Control<QLabel>(plain, "SftpHostKeyLabel")->isVisible());
    }

    // "Server..." puts the target text together from its parts, and reads the current one back.
    void serverForm_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("typed");  // host, port, user, password, folder
        QTest::addColumn<QString>("after");      // empty: OK stays disabled, target unchanged
        QTest::newRow("usual port") << "/srv/bak" << QStringList{"nas.local", "21", "me", "s3cret", "bak/laptop"}
                                    << "ftp://me:s3cret@nas.local/bak/laptop";
        QTest::newRow("other port") << "" << QStringList{"10.0.0.2", "2121", "me", "", "/bak"}
                                    << "ftp://me:@10.0.0.2:2121/bak";
        QTest::newRow("read back and kept") << "ftp://me:pw@nas:990/a/b" << QStringList{} << "ftp://me:pw@nas:990/a/b";
        QTest::newRow("no host") << "/srv/bak" << QStringList{"", "21", "me", "pw", ""} << "";
        QTest::newRow("@ in the password") << "/srv/bak" << QStringList{"nas", "21", "me", "p@w", ""} << "";
    }
    void serverForm()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, typed);
        QFETCH(QString, after);
        SetData set = Options(before, 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        bool okEnabled = false;
        dlg.ExecServerDialog = [&](QDialog& form) {
            const char* edits[] = {"HostEdit", nullptr, "UserEdit", "PasswordEdit", "FolderEdit"};
            for (int i = 0; i < typed.size(); ++i) {
                if (edits[i])
                    Control<QLineEdit>(form, edits[i])->setText(typed[i]);
                else
                    Control<QSpinBox>(form, "PortBox")->setValue(typed[i].toInt());
            }
            okEnabled = Control<QPushButton>(form, "OKBtn")->isEnabled();
            return okEnabled ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        Click(dlg, "TargetServerBtn");
        QCOMPARE(okEnabled, !after.isEmpty());
        QCOMPARE(set.TargetPath, after.isEmpty() ? before : ToNativeSeparators(after));
        QCOMPARE(Control<QLineEdit>(dlg, "TargetPathEdit")->text(), set.TargetPath);
        if (!after.isEmpty()) {
            QVERIFY(!Control<QCheckBox>(dlg, "TempBox")->isEnabled());  // the ftp rule applies
            const FtpAddress parts = SplitFtpAddress(set.TargetPath);
            QCOMPARE(parts.Host, ServerTargetOf(set.TargetPath).Host);
        }
    }

    void closedWithoutOk_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel button") << "cancel" << true;
        QTest::newRow("Escape") << "escape" << true;
        QTest::newRow("close box") << "close" << true;
        QTest::newRow("Enter in the name") << "enter" << false;
        QTest::newRow("Help button") << "help" << false;
    }
    void closedWithoutOk()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        RecordedHelp help;
        SetData set = Options("/srv/bak/", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        auto* name = Control<QLineEdit>(dlg, "SetNameEdit");
        name->setFocus();
        QTest::keyClicks(name, "X");
        if (how == "cancel")
            Click(dlg, "CancelBtn");
        else if (how == "escape")
            QTest::keyClick(name, Qt::Key_Escape);
        else if (how == "close")
            dlg.close();
        else if (how == "enter")
            QTest::keyClick(name, Qt::Key_Return);
        else
            Click(dlg, "HelpBtn");
        QCOMPARE(dlg.isVisible(), !closes);
        QVERIFY(dlg.result() != QDialog::Accepted);
        // The record holds the edits (the caller drops them), but OK's normalising never ran.
        QCOMPARE(set.Name, QStringLiteral("DocsX"));
        QCOMPARE(set.TargetPath, QStringLiteral("/srv/bak/"));
    }

    void fullListsRefuseMore()
    {
        CapturedMessages messages;
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        for (int i = 0; i < MaxSetMasks; ++i)
            set.IncludeMasks.Append(QStringLiteral("*.%1").arg(i));
        for (int i = 0; i < MaxSetItems - 1; ++i)
            set.Items.Append(ItemData{QStringLiteral("/d/%1").arg(i), 0});
        TSetPropDlg dlg(set, nullptr);
        dlg.ItemAddDialog = [](QWidget*, const QString&, const QString&) {
            return QStringList{"/last", "/one too many", "/two too many"};
        };
        dlg.ItemAddDirDialog = [](QWidget*, const QString&, const QString&) { return QStringLiteral("/dir"); };

        QTest::keyClicks(Control<QLineEdit>(dlg, "IncMaskEdit"), "*.new");
        Click(dlg, "IncMaskAddBtn");
        QCOMPARE(set.IncludeMaskCount(), MaxSetMasks);
        QCOMPARE(Control<QListWidget>(dlg, "IncMaskLBox")->count(), MaxSetMasks);
        // The refused mask stays in the edit, so nothing typed is lost.
        QCOMPARE(Control<QLineEdit>(dlg, "IncMaskEdit")->text(), QStringLiteral("*.new"));

        Click(dlg, "ItemAddBtn");
        QCOMPARE(set.ItemCount(), MaxSetItems);
        QCOMPARE(set.Items[MaxSetItems - 1].Path, QStringLiteral("/last"));
        Click(dlg, "ItemAddDirBtn");
        QCOMPARE(set.ItemCount(), MaxSetItems);
        QCOMPARE(Control<QListWidget>(dlg, "ItemLBox")->count(), MaxSetItems);
        QCOMPARE(messages.Notices, (QStringList{"A mask list holds at most 100 masks.",
                                                "A backup set holds at most 4096 items.",
                                                "A backup set holds at most 4096 items."}));

        // Other lists still take masks.
        Click(dlg, "ExMaskAddBtn");
        QCOMPARE(set.ExcludeMaskCount(), 1);
    }

    void f1AsksForTheFocusedControlsKeyword_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("name") << "OptionsTabSheet" << "SetNameEdit" << "#optionstab";
        QTest::newRow("check box") << "OptionsTabSheet" << "TempBox" << "#optionstab";
        QTest::newRow("verify box") << "OptionsTabSheet" << "VerifyBox" << "#verify";
        QTest::newRow("browse") << "OptionsTabSheet" << "TargetPathBrowseBtn" << "#optionstab";
        QTest::newRow("include mask") << "FileMasksTabSheet" << "IncMaskEdit" << "#filemaskstab";
        QTest::newRow("exclude list") << "FileMasksTabSheet" << "ExMaskLBox" << "#filemaskstab";
        QTest::newRow("compression list") << "CompressionMasksTabSheet" << "CompExMaskLBox" << "#compressionmaskstab";
        QTest::newRow("compression add") << "CompressionMasksTabSheet" << "CompIncMaskIncBtn" << "#compressionmaskstab";
        QTest::newRow("items") << "ItemsTabSheet" << "ItemLBox" << "#itemstab";
        QTest::newRow("OK") << "ItemsTabSheet" << "OKBtn" << "#setpropertiesoverview";
        QTest::newRow("Help") << "OptionsTabSheet" << "HelpBtn" << "#setpropertiesoverview";
        QTest::newRow("page control") << "FileMasksTabSheet" << "SetPropPageControl" << "#setpropertiesoverview";
    }
    void f1AsksForTheFocusedControlsKeyword()
    {
        QFETCH(QString, page);
        QFETCH(QString, control);
        QFETCH(QString, keyword);
        RecordedHelp help;
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        QVERIFY(ShowActive(dlg));
        Control<QTabWidget>(dlg, "SetPropPageControl")->setCurrentWidget(Control<QWidget>(dlg, qPrintable(page)));
        auto* focused = Control<QWidget>(dlg, qPrintable(control));
        focused->setFocus();
        // A page control passes its focus on to its tab bar.
        QWidget* hasFocus = QApplication::focusWidget();
        QVERIFY(hasFocus == focused || focused->isAncestorOf(hasFocus));
        QTest::keyClick(hasFocus, Qt::Key_F1);
        QCOMPARE(help.Viewer->Shown, QStringList{keyword});
        QVERIFY(dlg.isVisible());
    }

    void helpButtonAsksForThePagesKeyword()
    {
        RecordedHelp help;
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        auto* pages = Control<QTabWidget>(dlg, "SetPropPageControl");
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            Click(dlg, "HelpBtn");
        }
        QCOMPARE(help.Viewer->Shown,
                 (QStringList{"#optionstab", "#filemaskstab", "#compressionmaskstab", "#itemstab"}));
    }

    void helpWithoutPageReportsIt()
    {
        CapturedMessages messages;
        RecordedHelp help;
        help.Viewer->KnowsKeywords = false;
        SetData set = Options("/srv/bak", 0, 1, 0, 0);
        TSetPropDlg dlg(set, nullptr);
        Click(dlg, "HelpBtn");
        QCOMPARE(messages.Errors, QStringList{"No help found for #optionstab"});
    }
};

QTEST_MAIN(SetPropDlgTest)
#include "test_setpropdlg.moc"
