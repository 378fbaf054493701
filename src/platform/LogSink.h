// Where the engine's log lines go. The log pane's rule (more than 8000 lines drops the 2001 oldest
// in one update) lives in LogPane, so a window pane and a test's memory pane behave alike.
#pragma once

#include <QString>
#include <QStringList>

inline constexpr int LogPaneMaxLines = 8000;
inline constexpr int LogPaneDropLines = 2001;

class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends one finished line ("<set name>: <text>").
    virtual void AppendLine(const QString& line) = 0;
};

// A pane of lines that keeps at most LogPaneMaxLines: after an append that passes the limit the
// LogPaneDropLines oldest lines are removed in one update.
class LogPane : public LogSink {
public:
    void AppendLine(const QString& line) final;

protected:
    virtual void AppendToPane(const QString& line) = 0;
    virtual int PaneLineCount() const = 0;
    // Removes the count oldest lines in one update of the pane.
    virtual void RemoveOldestLines(int count) = 0;
};

// A log pane held in memory: for tests, benchmarks and anything without a window.
class MemoryLogPane : public LogPane {
public:
    const QStringList& Lines() const { return lines; }

protected:
    void AppendToPane(const QString& line) override { lines.append(line); }
    int PaneLineCount() const override { return static_cast<int>(lines.size()); }
    void RemoveOldestLines(int count) override { lines.remove(0, count); }

private:
    QStringList lines;
};
