// CommandLineDriver: carries out what the command line asks of the window: the "-set=", "-verify="
// and "-restore=" commands one after the other in the order of the arguments (each started when the
// last has ended), "-to=" for the folder of a restore, and "-select=" for the set to show. The window
// gives it the steps that act on a set; the driver decides what comes next.
#pragma once

#include "ui/SetArguments.h"

#include <QStringList>
#include <functional>

class SetCatalogue;
class SetData;

class CommandLineDriver {
public:
    // What the driver asks of the window.
    struct Steps {
        // Starts command on set (made current); a run it starts keeps the set's job slot.
        std::function<void(SetData& set, const SetCommand& command)> Run;
        // A command named a set that is not listed.
        std::function<void(const QString& name)> Missing;
        // Every command has been carried out and the last run has ended.
        std::function<void()> Finished;
    };

    // arguments: the command line as QCoreApplication gives it (the program first).
    CommandLineDriver(const QStringList& arguments, const SetCatalogue& catalogue, Steps steps);

    // True when the command line holds a command: the start is unattended.
    bool Unattended() const { return unattended; }
    // The folder "-to=" names; empty when none.
    QString RestoreFolder() const { return RestoreFolderArgument(arguments); }
    // The point in time "-at=" names for a restore; empty when none.
    QString RestorePoint() const { return PointInTimeArgument(arguments); }
    // The set "-select=" names; empty when none.
    QString SelectedSet() const { return SelectArgument(arguments); }
    // True from Begin until the last command's run has ended.
    bool Active() const { return active; }

    // Starts the first command (once the window is shown).
    void Begin();
    // A run has ended: starts the next command once no set runs any more.
    void RunEnded();

private:
    void Next();

    const QStringList arguments;
    const SetCatalogue& catalogue;
    const Steps steps;
    const bool unattended;
    QList<SetCommand> pending;  // commands not yet started
    bool active = false;
};
