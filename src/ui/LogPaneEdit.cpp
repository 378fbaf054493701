#include "ui/LogPaneEdit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// How long a line may wait before it is shown: short enough to look live.
constexpr int FlushIntervalMs = 50;
}  // namespace

LogPaneEdit::LogPaneEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    // Lines are counted as blocks; an empty pane is one empty block, not a line.
    setUndoRedoEnabled(false);
    // Log lines are paths and messages: shaping each one costs more than all the rest of a line.
    QFont plain = font();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    setFont(plain);
    FlushTimer.setSingleShot(true);
    FlushTimer.setInterval(FlushIntervalMs);
    connect(&FlushTimer, &QTimer::timeout, this, &LogPaneEdit::FlushLines);
}

QStringList LogPaneEdit::Lines() const
{
    QStringList lines;
    if (!document()->isEmpty())
        lines = toPlainText().split(u'\n');
    lines += Pending;
    return lines;
}

void LogPaneEdit::FlushLines()
{
    FlushTimer.stop();
    if (Pending.isEmpty())
        return;
    // Appended at the end whatever the user's cursor does; a position, not a cursor movement, so
    // the last line is not laid out just to find the end.
    QTextCursor end(document());
    end.setPosition(document()->characterCount() - 1);
    end.beginEditBlock();
    if (!document()->isEmpty())
        end.insertBlock();
    end.insertText(Pending.join(u'\n'));
    end.endEditBlock();
    Pending.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPaneEdit::AppendToPane(const QString& line)
{
    Pending.append(line);
    if (!FlushTimer.isActive())
        FlushTimer.start();
}

int LogPaneEdit::DocumentLineCount() const
{
    return document()->isEmpty() ? 0 : document()->blockCount();
}

int LogPaneEdit::PaneLineCount() const
{
    return DocumentLineCount() + static_cast<int>(Pending.size());
}

void LogPaneEdit::RemoveOldestLines(int count)
{
    // The oldest lines are in the document, then among the waiting ones; waiting lines that are
    // dropped are never laid out.
    const int shown = DocumentLineCount();
    if (shown > 0 && count > 0) {
        // One edit block: the document and the view update once for the whole removal. Positions,
        // not cursor movements: moving block by block would lay out every line it passes.
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        if (shown > count)
            cursor.setPosition(document()->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
        else
            cursor.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    if (count > shown)
        Pending.remove(0, std::min<qsizetype>(count - shown, Pending.size()));
}
