#include "history/Retention.h"

#include "platform/DateTimeText.h"
#include "platform/LogSink.h"
#include "sets/FRSetDataUnit.h"
#include "targets/Target.h"

#include <QDate>
#include <QStringList>
#include <functional>

namespace {

QString DayKey(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString WeekKey(const QDate& date)
{
    int year = 0;
    const int week = date.weekNumber(&year);
    return QStringLiteral("%1-W%2").arg(year).arg(week, 2, 10, QChar(u'0'));
}

QString MonthKey(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM"));
}

}  // namespace

RetentionRules RetentionRules::Of(const SetData& set)
{
    return {set.KeepLast, set.KeepDaily, set.KeepWeekly, set.KeepMonthly};
}

std::vector<RetentionDecision> DecideRetention(const std::vector<BackupRecord>& history, const RetentionRules& rules)
{
    std::vector<RetentionDecision> decisions(history.size());
    if (rules.KeepsEverything()) {
        for (RetentionDecision& decision : decisions)
            decision.Reason = QStringLiteral("kept: no retention rule");
        return decisions;
    }
    std::vector<QStringList> reasons(history.size());

    // Newest first; a backup is counted only by the rules that see it as the newest of its period.
    std::vector<std::size_t> newestFirst;
    for (std::size_t i = history.size(); i-- > 0;)
        if (history[i].Stamped)
            newestFirst.push_back(i);
    if (rules.Last > 0) {
        int kept = 0;
        for (std::size_t i : newestFirst) {
            if (kept++ >= rules.Last)
                break;
            reasons[i].append(QStringLiteral("last %1").arg(kept));
        }
    }
    const struct {
        int Count;
        const char* Word;
        std::function<QString(const QDate&)> Key;
    } periods[] = {{rules.Daily, "daily", DayKey}, {rules.Weekly, "weekly", WeekKey}, {rules.Monthly, "monthly", MonthKey}};
    for (const auto& period : periods) {
        if (period.Count <= 0)
            continue;
        int kept = 0;
        QString lastKey;
        for (std::size_t i : newestFirst) {
            const QString key = period.Key(QDateTimeFromDateTime(history[i].Written).date());
            if (key == lastKey)
                continue;
            lastKey = key;
            if (kept++ >= period.Count)
                break;
            reasons[i].append(QString::fromLatin1(period.Word) + u' ' + key);
        }
    }

    // The newest backup stays whatever the rules say: it is the one the next restore needs.
    if (!newestFirst.empty() && reasons[newestFirst.front()].isEmpty())
        reasons[newestFirst.front()].append(QStringLiteral("newest"));
    for (std::size_t i = 0; i < history.size(); ++i)
        if (!history[i].Stamped)
            reasons[i].append(QStringLiteral("no timestamp in its name"));

    // A kept backup needs every backup of its chain before it: each incremental holds only what
    // changed since the one before.
    for (const auto& chain : BackupChains(history)) {
        for (std::size_t k = chain.size(); k-- > 1;) {
            const std::size_t later = chain[k];
            const std::size_t earlier = chain[k - 1];
            if (reasons[later].isEmpty() || !reasons[earlier].isEmpty())
                continue;
            reasons[earlier].append(QStringLiteral("needed by %1").arg(history[later].Name));
        }
    }

    for (std::size_t i = 0; i < history.size(); ++i) {
        decisions[i].Kept = !reasons[i].isEmpty();
        decisions[i].Reason = decisions[i].Kept ? QStringLiteral("kept: ") + reasons[i].join(QStringLiteral(", "))
                                                : QStringLiteral("removed: no rule keeps it");
    }
    return decisions;
}

std::vector<RetentionDecision> DecidedRetention(Target& target, std::vector<BackupRecord>& history,
                                                const RetentionRules& rules)
{
    // A kept full backup right after one that would go splits two chains: when its kind is only
    // guessed from the set's type (a set switched between full and incremental), its list says.
    for (;;) {
        std::vector<RetentionDecision> decisions = DecideRetention(history, rules);
        bool changed = false;
        for (std::size_t i = 1; i < history.size() && !changed; ++i)
            if (history[i].Kind == BackupKind::Full && decisions[i].Kept && !decisions[i - 1].Kept) {
                try {
                    changed = ConfirmKind(target, history, i);
                } catch (const TargetError&) {
                    throw;
                } catch (const Error&) {
                    // An archive whose list cannot be read may build on the backups before it.
                    history[i].Kind = BackupKind::Incremental;
                    history[i].KindListed = true;
                    changed = true;
                }
            }
        if (!changed)
            return decisions;
    }
}

QStringList RetentionLines(const std::vector<BackupRecord>& history, const std::vector<RetentionDecision>& decisions,
                           bool dryRun)
{
    QStringList lines;
    for (std::size_t i = 0; i < history.size() && i < decisions.size(); ++i) {
        QString reason = decisions[i].Reason;
        if (dryRun && !decisions[i].Kept)
            reason.replace(0, int(qstrlen("removed")), QStringLiteral("would be removed"));
        lines.append(history[i].Name + QStringLiteral(": ") + reason);
    }
    return lines;
}

int PruneBackups(Target& target, const SetData& set, LogSink& log)
{
    const RetentionRules rules = RetentionRules::Of(set);
    if (set.Timestamp == 0 || rules.KeepsEverything())
        return 0;
    std::vector<BackupRecord> history = ReadHistory(target, set);
    const std::vector<RetentionDecision> decisions = DecidedRetention(target, history, rules);
    int removed = 0;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (decisions[i].Kept)
            continue;
        const QString reason = decisions[i].Reason.mid(decisions[i].Reason.indexOf(u':') + 2);
        try {
            RemoveBackup(target, history[i]);
            ++removed;
            log.AppendLine(set.Name + QStringLiteral(": Removed backup %1: %2").arg(history[i].Name, reason));
        } catch (const TargetError& error) {
            log.AppendLine(set.Name + QStringLiteral(": !!!Couldn't remove backup %1: %2").arg(history[i].Name, error.Message()));
            // An incremental after a half-removed backup would be restored without it: stop here.
            break;
        }
    }
    return removed;
}
