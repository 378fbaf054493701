#include "ui/RunLog.h"

#include <cstdio>

namespace {
// Standard output is written in blocks, not a write per line, yet never lags by more than this.
constexpr qint64 StdoutFlushMs = 500;
}  // namespace

RunLog::RunLog(LogSink& pane) : Pane(pane) {}

RunLog::~RunLog()
{
    SetEchoToStdout(false);
}

void RunLog::SetEchoToStdout(bool echo)
{
    if (echo && !Stdout.isOpen()) {
        Stdout.open(stdout, QIODevice::WriteOnly);
        SinceFlush.start();
    } else if (!echo && Stdout.isOpen()) {
        Stdout.flush();
        Stdout.close();
    }
}

void RunLog::AppendLine(const QString& line)
{
    Pane.AppendLine(line);
    if (!Stdout.isOpen())
        return;
    const QByteArray bytes = (line + u'\n').toUtf8();
    Stdout.write(bytes);
    // A failure is shown at once, and a run killed half-way has shown all but its last moment.
    const bool failure = line.contains(QStringLiteral(": !!!"));
    if (failure || SinceFlush.elapsed() >= StdoutFlushMs) {
        Stdout.flush();
        SinceFlush.start();
    }
    // Failures reach standard error too: a scheduler's ">/dev/null" must not silence them.
    if (failure) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
}
