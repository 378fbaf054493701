// The log sink the main window hands to its runs: every line goes to the log pane and, in unattended
// runs, to standard output as well, so a scheduler's mail or journal shows what a run did; "!!!"
// lines go to standard error as well, so a failure is heard with standard output discarded.
#pragma once

#include "platform/LogSink.h"

#include <QElapsedTimer>
#include <QFile>

class RunLog : public LogSink {
public:
    explicit RunLog(LogSink& pane);
    ~RunLog() override;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // From now on every line is also written to standard output, and every "!!!" line to standard
    // error (true), or not (false).
    void SetEchoToStdout(bool echo);

    void AppendLine(const QString& line) override;

private:
    LogSink& Pane;
    QFile Stdout;
    QElapsedTimer SinceFlush;
};
