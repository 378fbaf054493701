// Stand-ins for the user and the desktop in dialog tests: messages are captured instead of shown,
// a recording help viewer notes the keywords asked for, and controls are found by their names.
#pragma once

#include "platform/HelpSystem.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// Captures every notice and error shown while it lives.
class CapturedMessages {
public:
    CapturedMessages();
    ~CapturedMessages();
    QStringList Notices;
    QStringList Errors;
};

// A help viewer that knows every keyword (or none) and records what it was asked to show.
class RecordingHelpViewer : public HelpViewer {
public:
    bool KnowsKeywords = true;
    QStringList Shown;

    QString ViewerName() override { return QStringLiteral("Recording"); }
    int ResolveKeyword(const QString&) override { return KnowsKeywords ? 1 : 0; }
    QStringList HelpStrings(const QString& keyword) override { return {keyword}; }
    bool CanShowContents() override { return true; }
    void ShowContents() override { Shown << QStringLiteral("contents"); }
    void ShowKeyword(const QString& keyword) override { Shown << keyword; }
    void SetViewerNumber(int) override {}
    void ReleaseManager() override {}
    void FinalShutdown() override {}
};

// Registers a recording viewer with the program's help system for as long as it lives.
class RecordedHelp {
public:
    RecordedHelp();
    ~RecordedHelp();
    std::shared_ptr<RecordingHelpViewer> Viewer = std::make_shared<RecordingHelpViewer>();

private:
    int number;
};

// The named child of a form; ends the test program when the form has none (a renamed control).
template <typename T>
T* Control(const QWidget& form, const char* name)
{
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("%s has no %s named %s", qPrintable(form.objectName()), T::staticMetaObject.className(), name);
    return control;
}

// Shows a form and waits until it is the active window, so F1 and default buttons work as for a user.
bool ShowActive(QWidget& form);

class QDialog;

// Runs a dialog modally as a command would, doing `act` once it is open; returns exec()'s result.
int ExecAndDo(QDialog& dialog, const std::function<void()>& act);
