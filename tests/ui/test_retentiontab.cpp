// The Retention tab: its rules go into the set, and before anything is saved it lists which backups
// in the target the rules would remove and why, redone as a rule changes.
#include "history/BackupStamp.h"
#include "platform/DateTimeText.h"
#include "ui/FRSetPropertiesUnit.h"
#include "ui/RetentionTab.h"

#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

class TestRetentionTab : public QObject {
    Q_OBJECT
private slots:
    void ShowsWhatWouldGo()
    {
        QLocale::setDefault(QLocale::c());
        QTemporaryDir dir;
        // Three full backups on three days, written when their names say the next began.
        const QStringList days = {"2026-12-11T09:00:00", "2026-12-12T09:00:00", "2026-12-13T09:00:00"};
        QStringList names;
        for (const QString& day : days) {
            const QDateTime written = QDateTime::fromString(day, Qt::ISODate);
            const QString name = QStringLiteral("Docs_") + StampText(DateTimeFromQDateTime(written.addSecs(-60))) + ".zip";
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PK\x05\x06" + QByteArray(18, '\0'));
            file.flush();
            file.setFileTime(written, QFileDevice::FileModificationTime);
            names.append(name);
        }
        SetData set = SetData::NewSet();
        set.Name = "Docs";
        set.TargetPath = dir.path();
        set.Type = 0;
        TSetPropDlg dialog(set, nullptr);
        dialog.AddRetentionTab();
        auto* tab = dialog.findChild<TRetentionTab*>("RetentionTabSheet");
        QVERIFY(tab);
        QSignalSpy read(tab, &TRetentionTab::BackupsRead);
        tab->ReadBackups();
        QVERIFY(read.wait(10000));
        auto* list = tab->findChild<QListWidget*>("RetentionPreviewList");
        const auto lines = [list] {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts.append(list->item(i)->text());
            return texts;
        };
        QCOMPARE(lines(), QStringList({names[0] + ": kept: no retention rule", names[1] + ": kept: no retention rule",
                                       names[2] + ": kept: no retention rule"}));
        tab->findChild<QSpinBox*>("KeepDailyEdit")->setValue(2);
        QCOMPARE(set.KeepDaily, 2);
        QCOMPARE(lines(), QStringList({names[0] + ": would be removed: no rule keeps it", names[1] + ": kept: daily 2026-12-12",
                                       names[2] + ": kept: daily 2026-12-13"}));
        // Nothing left the target: the tab only tells.
        QVERIFY(QFile::exists(dir.filePath(names[0])));
    }
};

QTEST_MAIN(TestRetentionTab)
#include "test_retentiontab.moc"
