/*
 * Leads from a focused control to its help topic: F1 takes the focused widget, climbs its parents
 * to the first keyword and passes that to the help system, whose errors end in a message.
 */
#include "ui/FormHelp.h"

#include "platform/Error.h"
#include "platform/HelpSystem.h"
#include "ui/MessageDisplay.h"

#include <QApplication>
#include <QShortcut>
#include <QWidget>

QString HelpKeywordOf(const QWidget* control)
{
    // The climb does not stop at a window: a dialog without a keyword goes on to the widget that
    // owns it.
    for (const QWidget* w = control; w; w = w->parentWidget()) {
        const QString keyword = w->property(HelpKeywordProperty).toString();
        if (!keyword.isEmpty())
            return keyword;
    }
    return QString();
}

void ShowHelpKeyword(const QString& keyword)
{
    try {
        HelpSystem::Instance().ShowKeyword(keyword);
    } catch (const Error& e) {
        ShowError(e.Message());
    }
}

void InstallHelpKey(QWidget* form)
{
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), form);
    key->setContext(Qt::WindowShortcut);
    // With form as the context object, the connection ends when the form is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(key, &QShortcut::activated, form, [form] {
        QWidget* focused = QApplication::focusWidget();
        // A form without focus inside it (just opened, nothing focusable) asks for its own topic.
        if (!focused || !form->isAncestorOf(focused))
            focused = form;
        const QString keyword = HelpKeywordOf(focused);
        if (!keyword.isEmpty())
            ShowHelpKeyword(keyword);
    });
}
