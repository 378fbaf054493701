#include "ui/RunLog.h"

#include <cstdio>

RunLog::RunLog(LogSink& pane) : Pane(pane) {}

void RunLog::SetEchoToStdout(bool echo)
{
    if (echo && !Stdout.isOpen())
        Stdout.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    else if (!echo && Stdout.isOpen())
        Stdout.close();
}

void RunLog::AppendLine(const QString& line)
{
    Pane.AppendLine(line);
    if (Stdout.isOpen()) {
        // Unbuffered and one write per line: a run killed half-way still shows its last line.
        Stdout.write((line + u'\n').toUtf8());
        Stdout.flush();
    }
}
