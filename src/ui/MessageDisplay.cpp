/*
 * Passes errors and notices to one replaceable handler each and falls back to a modal message box
 * while that handler is empty. The handlers are process-wide state behind two accessors: the
 * setters assign through the returned reference and the Show functions look at it on each call, so
 * a replacement counts from the next message on.
 */
#include "ui/MessageDisplay.h"

#include "platform/Error.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

namespace {

MessageHandler& ErrorHandler()
{
    // Built on first use, so a handler can be set even during another file's static
    // initialisation.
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

bool RunShowingErrors(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const Error& error) {
        ShowError(error.Message());
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowError(QString());
    }
    return false;
}

void SetErrorHandler(MessageHandler handler)
{
    ErrorHandler() = std::move(handler);
}

void SetMessageHandler(MessageHandler handler)
{
    NoticeHandler() = std::move(handler);
}

void SendMessagesToStderr()
{
    const MessageHandler toStderr = [](const QString& text) {
        QFile stream;
        // QFile does not close a FILE it was handed, so stderr stays open for the next message.
        if (stream.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            stream.write((QApplication::applicationName() + QStringLiteral(": ") + text + u'\n').toUtf8());
            stream.flush();
        }
    };
    SetErrorHandler(toStderr);
    SetMessageHandler(toStderr);
}
