#include "ui/LogPaneEdit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

LogPaneEdit::LogPaneEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    // Lines are counted as blocks; an empty pane is one empty block, not a line.
    setUndoRedoEnabled(false);
}

QStringList LogPaneEdit::Lines() const
{
    if (document()->isEmpty())
        return {};
    return toPlainText().split(u'\n');
}

void LogPaneEdit::AppendToPane(const QString& line)
{
    // Append at the end whatever the user's cursor does, then show the newest line.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    if (!document()->isEmpty())
        end.insertBlock();
    end.insertText(line);
    end.endEditBlock();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int LogPaneEdit::PaneLineCount() const
{
    return document()->isEmpty() ? 0 : document()->blockCount();
}

void LogPaneEdit::RemoveOldestLines(int count)
{
    // One edit block: the document and the view update once for the whole removal.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (document()->blockCount() > count) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    } else {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    cursor.endEditBlock();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
