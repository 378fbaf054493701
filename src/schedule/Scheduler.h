// Installs, reads back and removes the schedules of sets on the system's own schedulers: a systemd
// user timer and service per set where a systemd user instance answers, else a line in the user's
// crontab inside the block that is this program's own. Every command runs without a shell.
#pragma once

#include "schedule/Schedule.h"

#include <QString>
#include <QStringList>
#include <map>

struct SchedulerSetup {
    QString UnitFolder;     // where user units go (~/.config/systemd/user)
    QStringList Systemctl;  // the systemctl command for the user instance, arguments follow
    QStringList Crontab;    // the crontab command (e.g. with "-u", "user"), arguments follow

    // The user's own: $XDG_CONFIG_HOME/systemd/user, "systemctl --user", "crontab".
    static SchedulerSetup ForUser();
};

class Scheduler {
public:
    enum Kind { None, Systemd, Cron };

    // program is the absolute path the schedules run with -set=.
    Scheduler(SchedulerSetup setup, QString program);

    // Which scheduler takes new schedules: systemd when its user instance answers, else cron when a
    // crontab command is there, else none. Asked once.
    Kind Active();
    // The schedules installed on the active scheduler, by set name, read from what is installed
    // (after a hand edit too). Raises Error when the scheduler cannot be read.
    std::map<QString, Schedule> Installed();
    // Installs schedule for the set, replacing one it had; Off removes it. Raises Error.
    void Install(const QString& setName, const Schedule& schedule);
    // Removes the set's schedule from every scheduler that holds one. Raises Error.
    void Remove(const QString& setName);

private:
    struct Result {
        int ExitCode = -1;
        QByteArray Out;
        QByteArray Err;
    };
    static Result Run(const QStringList& command, const QStringList& arguments, const QByteArray& input = {});
    void RunChecked(const QStringList& command, const QStringList& arguments, const QByteArray& input = {});
    QString ReadCrontab();
    void WriteCrontab(const QString& text);
    void SetCrontabLine(const QString& setName, const QString& line);
    void InstallUnits(const QString& setName, const Schedule& schedule);
    bool RemoveUnits(const QString& setName);

    SchedulerSetup setup;
    QString program;
    Kind active = None;
    bool probed = false;
};
