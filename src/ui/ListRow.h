// A row of the window's report-style lists that sorts numbers and dates by value, not by their text,
// and names and paths without regard to letter case.
#pragma once

#include <QTreeWidgetItem>
#include <QVariant>

class ListRow : public QTreeWidgetItem {
public:
    // The role that holds a column's sort value (a qint64 or a double) when its text is not one.
    static constexpr int SortKeyRole = Qt::UserRole + 1;

    explicit ListRow(QTreeWidget* list, int columns);

    // Sets a column's text and, for a column of numbers or dates, the value it sorts by.
    void SetColumn(int column, const QString& text, const QVariant& sortKey = {});

    bool operator<(const QTreeWidgetItem& other) const override;
};
