// The Retention tab of the set properties: how many timestamped backups the set keeps (the newest N,
// one a day, a week, a month) and, before anything is saved, which of the backups now in the target
// those rules would remove and why. Edits go straight into the set it was given.
#pragma once

#include "history/BackupHistory.h"
#include "sets/FRSetDataUnit.h"

#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QThread;

class TRetentionTab : public QWidget {
    Q_OBJECT
public:
    // set must outlive the tab.
    explicit TRetentionTab(SetData& set, QWidget* parent = nullptr);
    ~TRetentionTab() override;

    // Reads the set's backups from its target in the background; the list then shows what the
    // rules would do, and is redone from that reading whenever a rule changes.
    void ReadBackups();

signals:
    // A reading of the target has ended and the list shows its outcome.
    void BackupsRead();

protected:
    // The first time the tab is shown, the backups are read.
    void showEvent(QShowEvent* event) override;

private:
    void ShowDecisions();

    SetData& EditedSet;
    QSpinBox* KeepLastEdit;
    QSpinBox* KeepDailyEdit;
    QSpinBox* KeepWeeklyEdit;
    QSpinBox* KeepMonthlyEdit;
    QPushButton* RetentionPreviewBtn;
    QLabel* RetentionStateLabel;
    QListWidget* RetentionPreviewList;
    std::vector<BackupRecord> History;
    bool Read = false;
    QString Problem;
    QThread* Reading = nullptr;  // the reading under way
};
