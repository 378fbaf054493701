// The Schedule tab of the set properties: when the set runs unattended (off, daily, on chosen days,
// every N hours) and the command run after a failed unattended run. Edits go straight into the
// schedule and the set it was given.
#pragma once

#include "schedule/Schedule.h"
#include "sets/FRSetDataUnit.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TScheduleTab;
}
class QCheckBox;

class TScheduleTab : public QWidget {
    Q_OBJECT
public:
    // schedule and set must outlive the tab.
    TScheduleTab(Schedule& schedule, SetData& set, QWidget* parent = nullptr);
    ~TScheduleTab() override;

private:
    void FillControls();
    // Takes the controls' state into the schedule.
    void StoreSchedule();
    QList<QCheckBox*> DayBoxes() const;

    std::unique_ptr<Ui::TScheduleTab> ui;
    Schedule& EditedSchedule;
    SetData& EditedSet;
    bool filling = false;
};
