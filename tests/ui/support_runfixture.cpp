#include "support_runfixture.h"

#include "platform/DateTimeText.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/LogPaneEdit.h"

#include <QAction>
#include <QTest>
#include <QTreeWidget>

const QStringList OnlyProgram{QStringLiteral("ferrilo")};
const double OldLastRun = 38051.5;

RunFixture::RunFixture()
{
    folder.MakeDataFile(QStringLiteral("data/A/a1"), 100);
    folder.MakeDataFile(QStringLiteral("data/A/sub/a2"), 200);
    folder.MakeDataFile(QStringLiteral("data/A/sub/deeper/a3"), 300);
    folder.MakeDataFile(QStringLiteral("data/B/b1"), 20);
    folder.MakeDataFile(QStringLiteral("data/B/sub/b2"), 30);
    WriteSet(QStringLiteral("Alpha"), {folder.Path(QStringLiteral("data/A"))});
    WriteSet(QStringLiteral("Bravo"), {folder.Path(QStringLiteral("data/B"))});
    WriteSet(QStringLiteral("Charlie"), {});
}

void RunFixture::WriteSet(const QString& name, const QStringList& items, const QString& extraOptions,
                          const QStringList& includeMasks, const QString& fileName) const
{
    HandMadeSet set;
    set.Name = name;
    set.Target = folder.Path(QStringLiteral("target"));
    set.LastRun = DateTimeToText(OldLastRun);
    set.Size = 7;
    for (const QString& item : items)
        set.Items.append({item, 7});
    set.Options = QStringLiteral("targettype=1\ncompress=0\nfulltargetpath=0\n") + extraOptions;
    set.IncludeMasks = includeMasks;
    folder.WriteFile(fileName.isEmpty() ? name : fileName, set.Text());
}

SetData RunFixture::ReadBack(const QString& fileName) const
{
    SetData set;
    ReadSetFile(folder.Path(fileName + QStringLiteral(".ini")), set);
    return set;
}

SetData* Listed(TMainForm& form, const QString& name)
{
    for (const auto& set : form.Sets)
        if (set->Name == name)
            return set.get();
    return nullptr;
}

void Select(TMainForm& form, const QString& name)
{
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    const QList<QTreeWidgetItem*> rows = list->findItems(name, Qt::MatchExactly, 0);
    QVERIFY(rows.size() == 1);
    list->setCurrentItem(rows.first());
    QVERIFY(form.CurrentSet && form.CurrentSet->Name == name);
}

void Trigger(TMainForm& form, const char* action)
{
    form.findChild<QAction*>(QLatin1String(action))->trigger();
}

QStringList LogLines(TMainForm& form)
{
    return form.findChild<LogPaneEdit*>(QStringLiteral("LogViewer"))->Lines();
}

QString RowText(TMainForm& form, const SetData* set)
{
    QTreeWidgetItem* row = form.RowOf(set);
    if (!row)
        return {};
    QStringList columns;
    for (int column = 0; column < 7; ++column)
        columns.append(row->text(column));
    return columns.join(u'|');
}

QStringList ShownItems(TMainForm& form)
{
    return DisplayedRows(*form.findChild<QTreeWidget*>(QStringLiteral("ListView2")));
}

bool Running(TMainForm& form, const QString& name)
{
    const int position = form.PositionOf(Listed(form, name));
    return position >= 0 && form.Jobs[static_cast<std::size_t>(position)] != nullptr;
}

InsideRun::InsideRun(TMainForm& form, const QString& set, std::function<void()> step)
    : form(form), set(set), step(std::move(step))
{
    connect(&timer, &QTimer::timeout, this, &InsideRun::Poll);
    timer.start(0);
}

void InsideRun::Poll()
{
    const QStringList lines = LogLines(form);
    if (done || !lines.contains(set + QStringLiteral(": Starting")) ||
        lines.contains(set + QStringLiteral(": Finished")))
        return;
    done = true;
    timer.stop();
    step();
}
