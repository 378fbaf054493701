/*
 * Checks the conversions between QDateTime, a double that counts days from 30 December 1899, and
 * text in the default locale. Tables of rows cover day counts, the C locale's exact texts, reading
 * back in several locales, two-digit years and texts that are refused. The default locale and the
 * two-digit year window belong to the whole process, so a test sets what it depends on before it
 * converts, and cleanup() puts both back.
 */
#include "platform/DateTimeText.h"

#include <QLocale>
#include <QTest>

class DateTimeTextTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each data row, also after a failed one, so a row's locale or window
    // can't reach the next.
    void cleanup()
    {
        QLocale::setDefault(QLocale::c());
        SetTwoDigitYearWindow(50);
    }

    // The whole part counts days and the fraction is the time of day, which also holds below zero:
    // 29 December 1899 at 06:00 is day -1 with a quarter day, written -1.25 and not -0.75.
    void dayCounts_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<double>("days");
        QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
        QTest::newRow("1980") << QDateTime(QDate(1980, 1, 1), QTime(0, 0)) << 29221.0;
        QTest::newRow("leap day evening") << QDateTime(QDate(2000, 2, 29), QTime(18, 0)) << 36585.75;
        QTest::newRow("before the epoch") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
        QTest::newRow("milliseconds") << QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 500))
                                      << 45444.5 + 0.5 / 86400.0;
    }
    void dayCounts()
    {
        QFETCH(QDateTime, local);
        QFETCH(double, days);
        // QCOMPARE allows doubles a relative difference of about 1e-12, some 4 ms at day 45444.
        // The way back compares QDateTime values, which must agree to the millisecond.
        QCOMPARE(DateTimeFromQDateTime(local), days);
        QCOMPARE(QDateTimeFromDateTime(days), local);
    }

    // What the settings and set files hold where the system locale is "C" (as in CI).
    void textsOfTheCLocale_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight leaves out the time") << 29221.0 << "1 Jan 1980";
        QTest::newRow("date and time") << 29221.0 + (12 * 3600 + 30 * 60 + 5) / 86400.0 << "1 Jan 1980 12:30:05";
        // The time is left out only for an exact midnight: one millisecond later it is written,
        // though its whole seconds still show 00:00:00.
        QTest::newRow("a millisecond past midnight") << 29221.0 + 0.001 / 86400.0 << "1 Jan 1980 00:00:00";
        QTest::newRow("before the epoch") << -1.25 << "29 Dec 1899 06:00:00";
    }
    void textsOfTheCLocale()
    {
        QFETCH(double, days);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(DateTimeToText(days), text);
    }

    // Each text reads back as the value it came from, to the second, in locales of other orders,
    // separators, month names, 12-hour clocks and digits.
    void textsReadBack_data()
    {
        QTest::addColumn<QLocale>("locale");
        const QList<QLocale> locales = {QLocale::c(),
                                        QLocale(QLocale::English, QLocale::UnitedStates),
                                        QLocale(QLocale::German, QLocale::Germany),
                                        QLocale(QLocale::Korean, QLocale::SouthKorea),
                                        QLocale(QLocale::Bulgarian, QLocale::Bulgaria),
                                        QLocale(QLocale::Chinese, QLocale::China),
                                        QLocale(QLocale::Arabic, QLocale::Egypt)};
        for (const QLocale& locale : locales)
            QTest::newRow(qPrintable(locale.name())) << locale;
    }
    void textsReadBack()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        // With this window a two-digit 80 or 55 would be read as 2080 or 2055, so the times in
        // 1980 and 1955 read back only if the text holds the whole year.
        SetTwoDigitYearWindow(20);
        // Edge cases of the clock: midnight, whose text has no time, the last second of a leap
        // day, one second past midnight, and noon, which 12-hour clocks write as 12.
        const QList<QDateTime> times = {QDateTime(QDate(1980, 1, 1), QTime(0, 0)),
                                        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59)),
                                        QDateTime(QDate(2031, 12, 9), QTime(0, 0, 1)),
                                        QDateTime(QDate(1955, 7, 14), QTime(12, 0))};
        for (const QDateTime& time : times) {
            const double days = DateTimeFromQDateTime(time);
            const QString text = DateTimeToText(days);
            // An exact comparison is possible because both sides are whole seconds. A text that
            // can't be read gives an empty optional, which equals no number and so fails here too.
            QVERIFY2(TextToDateTime(text) == days, qPrintable(text));
        }
        // Whole seconds only: the text carries no milliseconds.
        const double withMsecs = DateTimeFromQDateTime(QDateTime(QDate(2024, 6, 1), QTime(8, 7, 6, 999)));
        // The milliseconds are cut off, not rounded: 08:07:06.999 reads back as 08:07:06.
        QCOMPARE(TextToDateTime(DateTimeToText(withMsecs)),
                 DateTimeFromQDateTime(QDateTime(QDate(2024, 6, 1), QTime(8, 7, 6))));
    }

    // A two-digit year is read into the window; the year is written whole so that a stored
    // date does not move a century when the window does.
    void twoDigitYears_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("yearsAgo");
        // The years added to the true year when its last two digits are read. A year exactly as
        // old as the window stays; one year older moves on a century. In 2026 with window 20, "06"
        // is 2006 but "05" is 2105.
        QTest::addColumn<int>("century");
        QTest::newRow("window 50, 21 years ago") << 50 << 21 << 0;
        QTest::newRow("window 20, 20 years ago") << 20 << 20 << 0;
        QTest::newRow("window 20, 21 years ago") << 20 << 21 << 100;
        QTest::newRow("window 50, 51 years ago") << 50 << 51 << 100;
    }
    void twoDigitYears()
    {
        QFETCH(int, window);
        QFETCH(int, yearsAgo);
        QFETCH(int, century);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetTwoDigitYearWindow(window);
        QCOMPARE(TwoDigitYearWindow(), window);
        // The window moves with the current date, so the year is worked out from today; a fixed
        // year would change its result as time passes.
        const int year = QDate::currentDate().year() - yearsAgo;
        // In this locale the month comes first, so the text means 4 March at 13:02:03. The year is
        // padded to two digits, as 5 would not be the same form as 05.
        const QString text = QStringLiteral("3/4/%1 1:02:03 PM").arg(year % 100, 2, 10, QLatin1Char('0'));
        const auto read = TextToDateTime(text);
        QVERIFY2(read.has_value(), qPrintable(text));
        QCOMPARE(QDateTimeFromDateTime(*read), QDateTime(QDate(year + century, 3, 4), QTime(13, 2, 3)));

        const QString written = DateTimeToText(DateTimeFromQDateTime(QDateTime(QDate(year, 3, 4), QTime(0, 0))));
        // The year comes out with four digits, so the next line gets the same year back even in
        // the rows where two digits land a century later.
        QCOMPARE(written, QStringLiteral("3/4/%1").arg(year));
        QCOMPARE(QDateTimeFromDateTime(*TextToDateTime(written)).date(), QDate(year, 3, 4));
    }

    void otherForms_data()
    {
        QTest::addColumn<QString>("text");
        // An invalid QVariant marks a text that must be refused, so that 0.0 stays free as a real
        // value.
        QTest::addColumn<QVariant>("expected");   // a double, or nothing when the text is no date-time
        // A time without a date is the bare fraction of a day: 18 of 24 hours is 0.75.
        QTest::newRow("time alone") << "18:00:00" << QVariant(0.75);
        QTest::newRow("time without seconds") << "06:00" << QVariant(0.25);
        QTest::newRow("date alone, blanks around") << "  2 Jan 1980 " << QVariant(29222.0);
        QTest::newRow("month in full, any case") << "2 JANUARY 1980" << QVariant(29222.0);
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("sentinel") << "*DEFAULT*" << QVariant();
        // An impossible day is refused, not carried over into 1 March.
        QTest::newRow("no such day") << "30 Feb 2020" << QVariant();
        QTest::newRow("no such hour") << "1 Jan 1980 25:00:00" << QVariant();
        QTest::newRow("trailing words") << "1 Jan 1980 12:00:00 later" << QVariant();
        QTest::newRow("other order") << "1980-01-01" << QVariant();
    }
    void otherForms()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, expected);
        QLocale::setDefault(QLocale::c());
        const auto read = TextToDateTime(text);
        QCOMPARE(read.has_value(), expected.isValid());
        if (read)
            QCOMPARE(*read, expected.toDouble());
    }
};

QTEST_GUILESS_MAIN(DateTimeTextTest)
#include "test_datetimetext.moc"
