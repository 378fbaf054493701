/*
 * Drives the main window through its own controls, found by object name, over sets that RunFixture
 * lays out on disk. A test writes its sets, builds the window on that folder, selects a set,
 * triggers an action and lets WaitForRuns turn the event loop until the run is over. HeldRuns
 * shares a gate with the worker threads, so a started run stands still while the test looks at the
 * window.
 */
#include "support_runfixture.h"

#include "platform/DateTimeText.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/LogPaneEdit.h"

#include <QAction>
#include <QTest>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>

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
    // The text size=7 appears in [setoptions] and in every item, and tests replace it to plant
    // another size. The trees hold 600, 50 or 0 bytes, so a measured size differs from it.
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
    for (const auto& set : form.Catalogue.Sets())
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
    // No events are processed in between, so the current set must follow the selection at once.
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
    return form.Catalogue.Running(Listed(form, name));
}

struct HeldRuns::Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

HeldRuns::HeldRuns(TMainForm& form) : gate(std::make_shared<Gate>())
{
    // The callback owns a share of the gate, not a pointer to this object, so it stays usable
    // after HeldRuns is gone. A run that starts after Release finds open already true and passes
    // without waiting.
    form.RunStarting = [gate = gate](const QString&) {
        std::unique_lock<std::mutex> lock(gate->lock);
        gate->opened.wait(lock, [&] { return gate->open; });
    };
}

HeldRuns::~HeldRuns()
{
    Release();
}

void HeldRuns::Release()
{
    {
        const std::lock_guard<std::mutex> lock(gate->lock);
        gate->open = true;
    }
    // Several runs may be waiting, so all are woken, after the lock is given up so that they can
    // take it.
    gate->opened.notify_all();
}

void WaitForRuns(TMainForm& form)
{
    // Events are processed between the checks, so the window keeps working while it waits. With a
    // HeldRuns gate still closed this ends in the two-minute time-out.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Catalogue.AnyRunning(), 120000);
}

void RunToEnd(TMainForm& form, const char* action)
{
    Trigger(form, action);
    WaitForRuns(form);
}
