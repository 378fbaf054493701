// The program's own failure: an exception whose text says what failed and on which file.
#pragma once

#include <QString>
#include <stdexcept>

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), text(message) {}

    // The message as the user sees it.
    const QString& Message() const { return text; }

private:
    QString text;
};
