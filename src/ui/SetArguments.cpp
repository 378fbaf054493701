#include "ui/SetArguments.h"

namespace {

const QString SetSwitch = QStringLiteral("-set=");

bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace();
}

QString TrimmedName(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

}  // namespace

QStringList SetArgumentNames(const QStringList& arguments)
{
    QStringList names;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const qsizetype at = arguments[i].indexOf(SetSwitch, 0, Qt::CaseSensitive);
        if (at >= 0)
            names.append(TrimmedName(arguments[i].mid(at + SetSwitch.size())));
    }
    return names;
}
