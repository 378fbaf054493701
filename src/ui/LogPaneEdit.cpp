#include "ui/LogPaneEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// How long a line may wait before it is shown: short enough to look live.
constexpr int FlushIntervalMs = 50;

// Paints the lines of failures ("<set>: !!!...") in an error colour that reads on the theme's
// background, light or dark.
class FailureLines : public QSyntaxHighlighter {
public:
    FailureLines(QTextDocument* document, const QPalette& palette) : QSyntaxHighlighter(document)
    {
        const bool dark = palette.color(QPalette::Base).lightness() < 128;
        failure.setForeground(dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc0, 0x00, 0x00));
    }

protected:
    void highlightBlock(const QString& text) override
    {
        if (text.contains(QStringLiteral(": !!!")) || text.startsWith(QStringLiteral("!!!")))
            setFormat(0, int(text.size()), failure);
    }

private:
    QTextCharFormat failure;
};

// The find box: Enter finds the next place, Shift+Enter the one before, Escape closes it.
class FindBox : public QLineEdit {
public:
    FindBox(LogPaneEdit* pane) : QLineEdit(pane), Pane(pane)
    {
        setObjectName(QStringLiteral("LogFindEdit"));
        setPlaceholderText(QStringLiteral("Find in the log"));
        setClearButtonEnabled(true);
        hide();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            hide();
            Pane->setFocus();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            const bool found = Pane->FindText(text(), event->modifiers() & Qt::ShiftModifier);
            setStyleSheet(found || text().isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    LogPaneEdit* Pane;
};
}  // namespace

LogPaneEdit::LogPaneEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    // Lines are counted as blocks; an empty pane is one empty block, not a line.
    setUndoRedoEnabled(false);
    // Log lines are paths and messages: shaping each one costs more than all the rest of a line.
    QFont plain = font();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    setFont(plain);
    // The record of a run is not for editing; it can still be selected, copied and searched.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    new FailureLines(document(), palette());
    FindEdit = new FindBox(this);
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

void LogPaneEdit::ShowFind()
{
    FlushLines();
    PlaceFindEdit();
    FindEdit->show();
    FindEdit->raise();
    FindEdit->setFocus();
    FindEdit->selectAll();
}

bool LogPaneEdit::FindText(const QString& text, bool backward)
{
    if (text.isEmpty())
        return false;
    FlushLines();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (find(text, flags))
        return true;
    // Round from the other end.
    QTextCursor from(document());
    if (!backward)
        from.setPosition(0);
    else
        from.setPosition(document()->characterCount() - 1);
    setTextCursor(from);
    return find(text, flags);
}

void LogPaneEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    PlaceFindEdit();
}

void LogPaneEdit::PlaceFindEdit()
{
    const int width = std::min(240, viewport()->width());
    FindEdit->setGeometry(viewport()->geometry().right() - width, viewport()->geometry().top(), width,
                          FindEdit->sizeHint().height());
}
