// Tells the user at the desktop that an unattended run failed: a notification through the session's
// notification service (org.freedesktop.Notifications over D-Bus) whose click opens the window on
// the set.
#pragma once

#include <QString>

// Outcome words of a run that was not good, as notices and the onfailure command name them.
inline const QString OutcomeFailed = QStringLiteral("Failed");
inline const QString OutcomeCompletedWithFailures = QStringLiteral("CompletedWithFailures");
inline const QString OutcomeAborted = QStringLiteral("Aborted");
inline const QString OutcomeRefused = QStringLiteral("Refused");

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in the runtime
// folder (cron gives no address); empty when there is none.
QString SessionBusAddress();

// Sends the notice of setName's run that ended with outcome, failure being its first "!!!" line. It
// carries a default action ("Open Ferrilo"). The notification's id, or 0 when no session bus or no
// notification service answers.
uint SendFailureNotice(const QString& setName, const QString& outcome, const QString& failure);

// Waits until notice id is clicked (true) or closed, or timeoutMs has passed (false).
bool WaitForNoticeClick(uint id, int timeoutMs);
