// The window of a set's recent runs from its log file, with failure ("!!!") lines marked and a
// button that steps from one to the next.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TSetLogViewer : public QDialog {
    Q_OBJECT
public:
    // Shows text (the recent part of the set's log) for setName.
    TSetLogViewer(const QString& setName, const QString& text, QWidget* parent = nullptr);

    // Moves the cursor to the next failure line after it, from the top again after the last; false
    // when there is none.
    bool NextFailure();

private:
    QPlainTextEdit* LogText;
    QLabel* FailureCount;
};
