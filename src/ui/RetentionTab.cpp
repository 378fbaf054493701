/*
 * Edits a set's retention rules and previews their effect on the backups found in its target. A
 * worker thread reads the history into a shared TargetReading; when it finishes, the tab's own
 * thread copies the result into History and Problem and calls ShowDecisions. Each rule change
 * writes to the set and calls ShowDecisions again, which decides from the stored history without
 * going back to the target. Reading is non-null while a thread runs and keeps a second one from
 * starting; Read turns true after the first reading, even a failed one.
 */
#include "ui/RetentionTab.h"

#include "history/Retention.h"
#include "platform/Error.h"
#include "platform/PathBytes.h"
#include "targets/Target.h"

#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Held by both the worker and the finished handler. The worker writes it before it ends and the
// handler reads it after, so it needs no lock.
struct TargetReading {
    std::vector<BackupRecord> History;
    QString Problem;
};

}  // namespace

TRetentionTab::TRetentionTab(SetData& set, QWidget* parent) : QWidget(parent), EditedSet(set)
{
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(tr("After each completed backup, timestamped backups that no rule keeps are removed, "
                               "oldest first. A backup that a kept one builds on is always kept, and so is the "
                               "newest. 0 is no rule; with every rule 0 all backups are kept."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    const struct {
        QSpinBox*& Edit;
        const char* Name;
        QString Caption;
        int SetData::*Field;
    } rules[] = {{KeepLastEdit, "KeepLastEdit", tr("Keep the newest backups:"), &SetData::KeepLast},
                 {KeepDailyEdit, "KeepDailyEdit", tr("Keep one a day, for days:"), &SetData::KeepDaily},
                 {KeepWeeklyEdit, "KeepWeeklyEdit", tr("Keep one a week, for weeks:"), &SetData::KeepWeekly},
                 {KeepMonthlyEdit, "KeepMonthlyEdit", tr("Keep one a month, for months:"), &SetData::KeepMonthly}};
    for (const auto& rule : rules) {
        rule.Edit = new QSpinBox(this);
        rule.Edit->setObjectName(QLatin1String(rule.Name));
        // The range comes before the value: a spin box starts with 0 to 99 and would cut a stored
        // 365 to 99. Both come before the connect, so filling the box does not write to the set.
        rule.Edit->setRange(0, 9999);
        rule.Edit->setValue(EditedSet.*rule.Field);
        form->addRow(rule.Caption, rule.Edit);
        connect(rule.Edit, &QSpinBox::valueChanged, this, [this, field = rule.Field](int value) {
            EditedSet.*field = value;
            ShowDecisions();
        });
    }
    layout->addLayout(form);
    RetentionPreviewBtn = new QPushButton(tr("Show what the rules would remove"), this);
    RetentionPreviewBtn->setObjectName(QStringLiteral("RetentionPreviewBtn"));
    connect(RetentionPreviewBtn, &QPushButton::clicked, this, &TRetentionTab::ReadBackups);
    layout->addWidget(RetentionPreviewBtn, 0, Qt::AlignLeft);
    RetentionStateLabel = new QLabel(this);
    RetentionStateLabel->setObjectName(QStringLiteral("RetentionStateLabel"));
    RetentionStateLabel->setWordWrap(true);
    layout->addWidget(RetentionStateLabel);
    RetentionPreviewList = new QListWidget(this);
    RetentionPreviewList->setObjectName(QStringLiteral("RetentionPreviewList"));
    layout->addWidget(RetentionPreviewList, 1);
}

// As a child the thread would be deleted with the tab, and Qt aborts the program when a running
// QThread is destroyed. Without a parent it lives on until its own deleteLater; the handler bound
// to the tab is disconnected.
TRetentionTab::~TRetentionTab()
{
    // A reading under way ends on its own and cleans up after itself.
    if (Reading)
        Reading->setParent(nullptr);
}

void TRetentionTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A failed reading sets Read as well, so showing the tab again does not retry it; the button
    // does.
    if (!Read && !Reading)
        ReadBackups();
}

void TRetentionTab::ReadBackups()
{
    if (Reading)
        return;
    RetentionPreviewBtn->setEnabled(false);
    RetentionStateLabel->setText(tr("Reading the backups in the target..."));
    auto read = std::make_shared<TargetReading>();
    // The worker gets its own copy of the set, since the spin boxes may change EditedSet while it
    // reads.
    Reading = QThread::create([set = EditedSet, read] {
        try {
            std::unique_ptr<Target> target = OpenTarget(set);
            target->Open();
            read->History = ReadHistory(*target, set);
            target->Close();
        } catch (const std::exception& error) {
            read->Problem = QString::fromLocal8Bit(error.what());
        }
    });
    Reading->setParent(this);
    QThread* thread = Reading;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, read] {
        Reading = nullptr;
        RetentionPreviewBtn->setEnabled(true);
        History = read->History;
        Problem = read->Problem;
        Read = true;
        ShowDecisions();
        emit BackupsRead();
    });
    thread->start();
}

void TRetentionTab::ShowDecisions()
{
    // Before the first reading ends there is nothing to decide on; a changed rule is then only
    // stored in the set and takes effect when the handler calls this.
    if (!Read)
        return;
    RetentionPreviewList->clear();
    if (!Problem.isEmpty()) {
        RetentionStateLabel->setText(tr("The backups cannot be listed: %1").arg(Problem));
        return;
    }
    if (EditedSet.Timestamp == 0) {
        RetentionStateLabel->setText(tr("The rules apply only to sets with a timestamp in the target name."));
        return;
    }
    const auto decisions = DecideRetention(History, RetentionRules::Of(EditedSet));
    const auto removed = std::count_if(decisions.begin(), decisions.end(), [](const RetentionDecision& d) { return !d.Kept; });
    RetentionStateLabel->setText(tr("%1 backups in the target; the rules would remove %2.").arg(History.size()).arg(removed));
    const QStringList lines = RetentionLines(History, decisions, true);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto* row = new QListWidgetItem(ReadablePath(lines[i]), RetentionPreviewList);
        // Relies on RetentionLines giving its lines in the order of decisions, one for each.
        if (!decisions[std::size_t(i)].Kept)
            row->setForeground(Qt::darkRed);
    }
}
