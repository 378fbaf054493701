#include "platform/ShellStart.h"

#include <QProcess>

bool ShellStart(const QString& program, const QString& parameters)
{
    // No shell runs in between: the parameter text is split like a command line, so blanks inside
    // quotes stay part of one argument and nothing in it is interpreted.
    return QProcess::startDetached(program, QProcess::splitCommand(parameters));
}
