// Small file fixtures for the set tests.
#pragma once

#include <QByteArray>
#include <QString>

// Writes text as the whole content of path; false when it cannot.
bool WriteText(const QString& path, const QByteArray& text);
// The whole content of path, or "<unreadable>".
QByteArray ReadText(const QString& path);
