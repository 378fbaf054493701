#include "support_dialogs.h"

#include "ui/MessageDisplay.h"

#include <QTest>

CapturedMessages::CapturedMessages()
{
    SetMessageHandler([this](const QString& text) { Notices << text; });
    SetErrorHandler([this](const QString& text) { Errors << text; });
}

CapturedMessages::~CapturedMessages()
{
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
