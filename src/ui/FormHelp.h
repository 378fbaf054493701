// Help from the dialogs: each control's help keyword, F1 on a form and the Help buttons' requests.
#pragma once

#include <QString>

class QWidget;

// The name of the dynamic property that carries a control's help keyword ("#optionstab").
inline constexpr char HelpKeywordProperty[] = "HelpKeyword";

// The help keyword of a control: its own, or that of its nearest parent that has one; empty if none.
QString HelpKeywordOf(const QWidget* control);

// Asks the help system to show the keyword in the application's help file. A keyword without help
// is reported through the application's error display, never thrown.
void ShowHelpKeyword(const QString& keyword);

// Makes F1 anywhere in a form ask for the help keyword of the control that has the focus.
void InstallHelpKey(QWidget* form);
