/*
 * Appends a line, then trims: the 8001st line leaves 6000.
 */
#include "platform/LogSink.h"

void LogPane::AppendLine(const QString& line)
{
    AppendToPane(line);
    if (PaneLineCount() > LogPaneMaxLines)
        RemoveOldestLines(LogPaneDropLines);
}
