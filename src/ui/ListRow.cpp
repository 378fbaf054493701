#include "ui/ListRow.h"

#include <QTreeWidget>

ListRow::ListRow(QTreeWidget* list, int columns) : QTreeWidgetItem(list, QStringList(QString()))
{
    for (int column = 1; column < columns; ++column)
        setText(column, QString());
}

void ListRow::SetColumn(int column, const QString& text, const QVariant& sortKey)
{
    setText(column, text);
    setData(column, SortKeyRole, sortKey);
    // A text cut off in a narrow column is read in full from its tooltip; the first column's
    // tooltip is its row's own (the set list tells how the last backup ended there).
    if (column > 0)
        setToolTip(column, text);
}

bool ListRow::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(column, SortKeyRole);
    const QVariant theirs = other.data(column, SortKeyRole);
    if (mine.isValid() && theirs.isValid()) {
        if (mine.typeId() == QMetaType::LongLong && theirs.typeId() == QMetaType::LongLong)
            return mine.toLongLong() < theirs.toLongLong();
        return mine.toDouble() < theirs.toDouble();
    }
    const QString a = text(column);
    const QString b = other.text(column);
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}
