// The log pane of the main window: a read-only plain text control that is also the engine's log
// sink, so runs append their lines to it under the pane's line limit. "!!!" lines stand out in an
// error colour, and a find box (Ctrl+F) searches the lines.
#pragma once

#include "platform/LogSink.h"

#include <QPlainTextEdit>
#include <QTimer>

class LogPaneEdit : public QPlainTextEdit, public LogPane {
    Q_OBJECT

public:
    explicit LogPaneEdit(QWidget* parent = nullptr);

    // The pane's lines as the user sees them (also after the user has edited them), with the lines
    // still waiting to be shown at the end.
    QStringList Lines() const;

    // Shows the waiting lines now, in one update, and scrolls to the newest.
    void FlushLines();
    // Opens the find box over the pane's top right corner, with the input focus in it.
    void ShowFind();
    // Selects the next line part holding text after the cursor (before it when backward), going
    // round at the end; false when the pane holds no such text.
    bool FindText(const QString& text, bool backward = false);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void AppendToPane(const QString& line) override;
    int PaneLineCount() const override;
    void RemoveOldestLines(int count) override;

private:
    int DocumentLineCount() const;

    // Lines appended since the last flush. A run logs far faster than anyone reads: laying out,
    // scrolling and painting once per batch instead of once per line is most of a run's speed.
    QStringList Pending;
    QTimer FlushTimer;
    class QLineEdit* FindEdit = nullptr;
    void PlaceFindEdit();
};
