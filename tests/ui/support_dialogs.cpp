#include "support_dialogs.h"

#include "ui/MessageDisplay.h"

#include <QDialog>
#include <QTest>
#include <QTimer>

CapturedMessages::CapturedMessages()
{
    SetMessageHandler([this](const QString& text) { Notices << text; });
    SetErrorHandler([this](const QString& text) { Errors << text; });
}

CapturedMessages::~CapturedMessages()
{
    // The handlers hold this, so both are replaced before the lists die.
    SetMessageHandler({});
    SetErrorHandler({});
}

RecordedHelp::RecordedHelp() : number(HelpSystem::Instance().RegisterViewer(Viewer)) {}

RecordedHelp::~RecordedHelp()
{
    HelpSystem::Instance().UnregisterViewer(number);
}

bool ShowActive(QWidget& form)
{
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

int ExecAndDo(QDialog& dialog, const std::function<void()>& act)
{
    // Fires only once exec() turns the event loop, so act finds the dialog open.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        act();
        // Whatever the act did, the test must never hang in a dialog left open.
        if (dialog.isVisible())
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(-1); });
    });
    return dialog.exec();
}
