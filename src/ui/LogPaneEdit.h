// The log pane of the main window: a plain text control that is also the engine's log sink, so runs
// append their lines to it under the pane's line limit.
#pragma once

#include "engine/FRLogSink.h"

#include <QPlainTextEdit>

class LogPaneEdit : public QPlainTextEdit, public LogPane {
    Q_OBJECT

public:
    explicit LogPaneEdit(QWidget* parent = nullptr);

    // The pane's lines as the user sees them (also after the user has edited them).
    QStringList Lines() const;

protected:
    void AppendToPane(const QString& line) override;
    int PaneLineCount() const override;
    void RemoveOldestLines(int count) override;
};
