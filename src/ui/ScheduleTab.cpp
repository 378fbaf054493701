/*
 * Lets the user edit one set's schedule and failure command, writing each change at once into the
 * two objects the tab was given by reference. FillControls puts the schedule into the controls;
 * from then on a change in a schedule control leads to StoreSchedule, which builds a new Schedule
 * from all of them together. The filling flag keeps changes made while filling from being stored.
 * A schedule installed by hand ticks no choice and is left alone until one is ticked.
 */
#include "ui/ScheduleTab.h"

#include "ui_ScheduleTab.h"

#include <QCheckBox>

TScheduleTab::TScheduleTab(Schedule& schedule, SetData& set, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TScheduleTab>()), EditedSchedule(schedule), EditedSet(set)
{
    ui->setupUi(this);
    FillControls();
    for (QRadioButton* button : {ui->ScheduleOffBtn, ui->ScheduleDailyBtn, ui->ScheduleWeekdaysBtn, ui->ScheduleHourlyBtn})
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            // Switching choices toggles two buttons; only the one going on stores, so the new
            // choice is already ticked when the state is read.
            if (on)
                StoreSchedule();
        });
    for (QCheckBox* box : DayBoxes())
        connect(box, &QCheckBox::toggled, this, [this] {
            // Choosing a day means choosing days.
            if (!filling)
                ui->ScheduleWeekdaysBtn->setChecked(true);
            // Stored here as well: setChecked on an already ticked button emits nothing, so a
            // second day would otherwise be lost.
            StoreSchedule();
        });
    connect(ui->ScheduleTimeEdit, &QTimeEdit::timeChanged, this, &TScheduleTab::StoreSchedule);
    connect(ui->ScheduleHoursSpin, &QSpinBox::valueChanged, this, [this] {
        if (!filling)
            ui->ScheduleHourlyBtn->setChecked(true);
        StoreSchedule();
    });
    connect(ui->OnFailureEdit, &QLineEdit::textChanged, this, [this](const QString& text) { EditedSet.OnFailure = text; });
}

TScheduleTab::~TScheduleTab() = default;

// Monday first: the place in this list is the bit number in Schedule::Days.
QList<QCheckBox*> TScheduleTab::DayBoxes() const
{
    return {ui->ScheduleMonBox, ui->ScheduleTueBox, ui->ScheduleWedBox, ui->ScheduleThuBox,
            ui->ScheduleFriBox, ui->ScheduleSatBox, ui->ScheduleSunBox};
}

void TScheduleTab::FillControls()
{
    filling = true;
    const Schedule shown = EditedSchedule;
    ui->ScheduleTimeEdit->setTime(QTime(shown.Hour, shown.Minute));
    // A schedule that is not hourly shows 24 / 4 = 6 hours as the starting value.
    ui->ScheduleHoursSpin->setValue(shown.What == Schedule::Hourly ? shown.Hours : 24 / 4);
    for (int day = 0; day < 7; ++day)
        DayBoxes()[day]->setChecked(shown.What == Schedule::Weekdays && ((shown.Days >> day) & 1));
    switch (shown.What) {
    case Schedule::Daily:
        ui->ScheduleDailyBtn->setChecked(true);
        break;
    case Schedule::Weekdays:
        ui->ScheduleWeekdaysBtn->setChecked(true);
        break;
    case Schedule::Hourly:
        ui->ScheduleHourlyBtn->setChecked(true);
        break;
    case Schedule::Off:
        ui->ScheduleOffBtn->setChecked(true);
        break;
    default:
        break;  // a hand-made timing: no choice is ticked until the user makes one
    }
    if (shown.What == Schedule::Other)
        ui->ScheduleInstalledLabel->setText(
            tr("Installed by hand as \"%1\"; it stays as it is unless you choose another schedule here.").arg(shown.Text));
    ui->OnFailureEdit->setText(EditedSet.OnFailure);
    EditedSchedule = shown;
    filling = false;
}

void TScheduleTab::StoreSchedule()
{
    if (filling)
        return;
    Schedule schedule;
    if (ui->ScheduleDailyBtn->isChecked())
        schedule.What = Schedule::Daily;
    else if (ui->ScheduleWeekdaysBtn->isChecked())
        schedule.What = Schedule::Weekdays;
    else if (ui->ScheduleHourlyBtn->isChecked())
        schedule.What = Schedule::Hourly;
    else if (!ui->ScheduleOffBtn->isChecked())
        return;  // still the hand-made timing
    const QTime time = ui->ScheduleTimeEdit->time();
    // An hourly schedule takes only the minute from the time field; its Hour keeps the default.
    if (schedule.What != Schedule::Hourly)
        schedule.Hour = time.hour();
    schedule.Minute = time.minute();
    // Bit 0 is Monday, so ticking Monday and Wednesday sets 1 | 4 = 5.
    if (schedule.What == Schedule::Weekdays)
        for (int day = 0; day < 7; ++day)
            if (DayBoxes()[day]->isChecked())
                schedule.Days |= 1 << day;
    if (schedule.What == Schedule::Hourly)
        schedule.Hours = ui->ScheduleHoursSpin->value();
    EditedSchedule = schedule;
}
