// Retention: tables of backups spread over months, each rule alone and together, against the kept set;
// chains stay whole; the newest always stays.
#include "history/Retention.h"
#include "platform/DateTimeText.h"

#include <QTest>

namespace {

double At(const QString& text)
{
    return DateTimeFromQDateTime(QDateTime::fromString(text, Qt::ISODate));
}

// Backups by their written times ("2026-12-13T15:39:00"), oldest first; a leading "+" marks an
// incremental, the others are full.
std::vector<BackupRecord> History(const QStringList& written)
{
    std::vector<BackupRecord> history;
    double previous = 29221.0;
    for (const QString& entry : written) {
        BackupRecord backup;
        backup.Kind = entry.startsWith(u'+') ? BackupKind::Incremental : BackupKind::Full;
        backup.Written = At(entry.startsWith(u'+') ? entry.mid(1) : entry);
        backup.ChangesSince = previous;
        backup.Stamped = true;
        backup.Name = QStringLiteral("b%1").arg(history.size());
        previous = backup.Written;
        history.push_back(backup);
    }
    return history;
}

QString KeptNames(const std::vector<BackupRecord>& history, const std::vector<RetentionDecision>& decisions)
{
    QStringList kept;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (decisions[i].Kept)
            kept.append(history[i].Name);
    return kept.join(u' ');
}

// Full backups over four months: several a day in places, weeks with none.
const QStringList Months = {
    "2026-09-01T10:00:00", "2026-09-15T10:00:00", "2026-09-30T23:59:59",  // b0 b1 b2
    "2026-10-01T00:00:00", "2026-10-20T08:00:00",                         // b3 b4
    "2026-11-02T09:00:00", "2026-11-02T18:00:00", "2026-11-03T09:00:00",  // b5 b6 b7
    "2026-11-30T12:00:00", "2026-12-01T12:00:00", "2026-12-07T12:00:00",  // b8 b9 b10
    "2026-12-13T15:39:00", "2026-12-14T15:45:00", "2026-12-14T15:45:01",  // b11 b12 b13
};

}  // namespace

Q_DECLARE_METATYPE(RetentionRules)

class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void Rules_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<RetentionRules>("rules");
        QTest::addColumn<QString>("kept");
        QTest::newRow("no rule keeps all") << Months << RetentionRules{} << "b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11 b12 b13";
        QTest::newRow("last 3") << Months << RetentionRules{3, 0, 0, 0} << "b11 b12 b13";
        // Two a second apart on one day: the later is that day's.
        QTest::newRow("daily 4") << Months << RetentionRules{0, 4, 0, 0} << "b9 b10 b11 b13";
        // ISO weeks: 14 Dec is W51, 7 and 13 Dec W50, 1 Dec and 30 Nov W49, 2-3 Nov W45.
        QTest::newRow("weekly 4") << Months << RetentionRules{0, 0, 4, 0} << "b7 b9 b11 b13";
        QTest::newRow("monthly 3") << Months << RetentionRules{0, 0, 0, 3} << "b4 b8 b13";
        QTest::newRow("monthly more than there are") << Months << RetentionRules{0, 0, 0, 12} << "b2 b4 b8 b13";
        QTest::newRow("together") << Months << RetentionRules{1, 2, 3, 4} << "b2 b4 b8 b9 b11 b13";
        // 23:59:59 and 00:00:00 the next day are two days and two months.
        QTest::newRow("midnight splits days") << QStringList{"2026-09-30T23:59:59", "2026-10-01T00:00:00"}
                                              << RetentionRules{0, 2, 0, 0} << "b0 b1";
        QTest::newRow("midnight splits months") << QStringList{"2026-09-30T23:59:59", "2026-10-01T00:00:00", "2026-10-02T00:00:00"}
                                                << RetentionRules{0, 0, 0, 2} << "b0 b2";
        // A kept incremental keeps its full and the incrementals between; a later chain alone goes
        // only as a whole.
        QTest::newRow("chain kept whole") << QStringList{"2026-11-01T10:00:00", "+2026-11-02T10:00:00", "+2026-11-03T10:00:00",
                                                         "+2026-11-04T10:00:00", "2026-12-01T10:00:00", "+2026-12-02T10:00:00"}
                                          << RetentionRules{0, 0, 0, 0} << "b0 b1 b2 b3 b4 b5";
        QTest::newRow("incremental keeps its full") << QStringList{"2026-11-01T10:00:00", "+2026-11-02T10:00:00", "+2026-11-03T10:00:00",
                                                                   "2026-12-01T10:00:00", "+2026-12-02T10:00:00"}
                                                    << RetentionRules{1, 0, 0, 0} << "b3 b4";
        QTest::newRow("monthly incremental needs its chain") << QStringList{"2026-11-01T10:00:00", "+2026-11-02T10:00:00", "+2026-11-20T10:00:00",
                                                                            "2026-12-01T10:00:00", "+2026-12-02T10:00:00"}
                                                             << RetentionRules{0, 0, 0, 2} << "b0 b1 b2 b3 b4";
        QTest::newRow("newest is kept even when no rule names it") << QStringList{"2026-11-01T10:00:00", "2026-11-01T11:00:00"}
                                                                   << RetentionRules{0, 0, 0, 0} << "b0 b1";
    }
    void Rules()
    {
        QFETCH(QStringList, written);
        QFETCH(RetentionRules, rules);
        QFETCH(QString, kept);
        const auto history = History(written);
        QCOMPARE(KeptNames(history, DecideRetention(history, rules)), kept);
    }

    void ReasonsSayWhy()
    {
        auto history = History({"2026-11-01T10:00:00", "+2026-11-02T10:00:00", "2026-12-13T15:39:00", "2026-12-14T15:45:00"});
        history.push_back(history.back());
        history.back().Name = QStringLiteral("Docs");
        history.back().Stamped = false;
        const auto decisions = DecideRetention(history, {0, 1, 0, 2});
        QCOMPARE(RetentionLines(history, decisions, false),
                 QStringList({"b0: kept: needed by b1", "b1: kept: monthly 2026-11", "b2: removed: no rule keeps it",
                              "b3: kept: daily 2026-12-14, monthly 2026-12", "Docs: kept: no timestamp in its name"}));
        QCOMPARE(RetentionLines(history, decisions, true)[2], QStringLiteral("b2: would be removed: no rule keeps it"));
    }

    void NewestStaysWhenRulesKeepOnlyOlder()
    {
        // keepweekly counts the newest of each week: with one week there is one, the newest.
        const auto history = History({"2026-12-07T10:00:00", "2026-12-08T10:00:00"});
        const auto decisions = DecideRetention(history, {0, 0, 1, 0});
        QVERIFY(!decisions[0].Kept);
        QVERIFY(decisions[1].Kept);
    }
};

QTEST_GUILESS_MAIN(TestRetention)
#include "test_retention.moc"
