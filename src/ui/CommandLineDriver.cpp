/*
 * Works through a queue of set commands, one run at a time. Begin fills the queue and Next takes
 * from it until a command leaves a run going; RunEnded then resumes it.
 */
#include "ui/CommandLineDriver.h"

#include "ui/SetCatalogue.h"

CommandLineDriver::CommandLineDriver(const QStringList& arguments, const SetCatalogue& catalogue, Steps steps)
    : arguments(arguments), catalogue(catalogue), steps(std::move(steps)), unattended(!SetCommands(arguments).isEmpty())
{
}

void CommandLineDriver::Begin()
{
    pending = SetCommands(arguments);
    active = !pending.isEmpty();
    Next();
}

void CommandLineDriver::RunEnded()
{
    if (active && !catalogue.AnyRunning())
        Next();
}

void CommandLineDriver::Next()
{
    // One command after the other, in the order of the arguments: the next starts when the last ended.
    while (!pending.isEmpty()) {
        const SetCommand command = pending.takeFirst();
        SetData* set = catalogue.Find(command.Name);
        if (!set) {
            steps.Missing(command.Name);
            continue;
        }
        steps.Run(*set, command);
        // With nothing running after the step, no later RunEnded is needed: the loop takes the
        // next command itself.
        if (catalogue.AnyRunning())
            return;
    }
    if (active) {
        active = false;
        steps.Finished();
    }
}
