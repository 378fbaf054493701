#include "ui/MessageDisplay.h"

#include <QApplication>
#include <QMessageBox>

namespace {

MessageHandler& ErrorHandler()
{
    static MessageHandler handler;
    return handler;
}

MessageHandler& NoticeHandler()
{
    static MessageHandler handler;
    return handler;
}

}  // namespace

void ShowError(const QString& text)
{
    if (ErrorHandler())
        ErrorHandler()(text);
    else
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}

void ShowMessage(const QString& text)
{
    if (NoticeHandler())
        NoticeHandler()(text);
    else
        QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(), text);
}

void SetErrorHandler(MessageHandler handler)
{
    ErrorHandler() = std::move(handler);
}

void SetMessageHandler(MessageHandler handler)
{
    NoticeHandler() = std::move(handler);
}
