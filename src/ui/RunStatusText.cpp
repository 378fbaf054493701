/*
 * Turns a run's figures and outcome into the texts and icons shown for it. FiguresText builds the
 * part shared by both status lines; RunStatusText appends the whole path, while
 * FittedRunStatusText measures the text and shortens the path to the width left. For finished
 * runs, HowItEnded words the outcome for both tooltips, and OutcomeKey and OutcomeOfKey translate
 * between an outcome and its stored word. Nothing here keeps state between calls.
 */
#include "ui/RunStatusText.h"

#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"

#include <QApplication>
#include <QLocale>
#include <QStyle>

namespace {

QString Bytes(qint64 bytes)
{
    return QLocale::system().formattedDataSize(bytes, 1);
}

QString Files(qint64 files)
{
    return files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
}

}  // namespace

QString DurationText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    const qint64 hours = seconds / 3600;
    // Minutes wrap and are padded to two digits only when hours are shown: 3725000 ms gives 1
    // hour, 62 % 60 = 2 and 5, so "1:02:05", while 65000 ms gives "1:05".
    const QString minSec = QStringLiteral("%1:%2")
                               .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60, hours > 0 ? 2 : 1, 10, QChar(u'0'))
                               .arg(seconds % 60, 2, 10, QChar(u'0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minSec) : minSec;
}

static QString FiguresText(const QString& setName, const RunFigures& figures, qint64 elapsedMs, bool stopping)
{
    QString text = setName + QStringLiteral(": ");
    if (stopping)
        text += QStringLiteral("stopping; ");
    text += Files(figures.Files) + QStringLiteral(", ") + Bytes(figures.Bytes);
    if (figures.TotalBytes > 0)
        text += QStringLiteral(" of ") + Bytes(figures.TotalBytes);
    if (elapsedMs >= 0)
        text += QStringLiteral(", ") + DurationText(elapsedMs);
    // The time left is only guessed once something is done, and only while the total is ahead.
    if (figures.TotalBytes > figures.Bytes && figures.Bytes > 0 && elapsedMs > 0) {
        // Assumes the rest goes at the average speed so far: 25 of 100 bytes in 60000 ms leaves
        // 60000 * 75 / 25 = 180000 ms, "3:00". The product is taken in double because milliseconds
        // times bytes can overflow 64 bits on a large, long run.
        const double left = double(elapsedMs) * double(figures.TotalBytes - figures.Bytes) / double(figures.Bytes);
        text += QStringLiteral(", about %1 left").arg(DurationText(qint64(left)));
    }
    return text;
}

QString RunStatusText(const QString& setName, const RunFigures& figures, qint64 elapsedMs, bool stopping)
{
    QString text = FiguresText(setName, figures, elapsedMs, stopping);
    if (!figures.CurrentFile.isEmpty())
        text += QStringLiteral(" - ") + ReadablePath(figures.CurrentFile);
    return text;
}

QString FittedRunStatusText(const QString& setName, const RunFigures& figures, qint64 elapsedMs, bool stopping,
                            const QFontMetrics& metrics, int width)
{
    const QString text = FiguresText(setName, figures, elapsedMs, stopping);
    const int figuresWidth = metrics.horizontalAdvance(text);
    // Without room for more than the figures, their end is cut, which is where the time left
    // stands.
    if (figuresWidth >= width)
        return metrics.elidedText(text, Qt::ElideRight, width);
    if (figures.CurrentFile.isEmpty())
        return text;
    const QString dash = QStringLiteral(" - ");
    const int room = width - figuresWidth - metrics.horizontalAdvance(dash);
    // A path cut to a few letters tells nothing: then the figures stand alone.
    if (room < metrics.horizontalAdvance(QStringLiteral("M...M")) * 2)
        return text;
    // The file's own name stays whole when it can: its folders give way first.
    const QString path = ReadablePath(figures.CurrentFile);
    // Without a slash lastIndexOf gives -1, so cut is 0 and name is the whole path. For
    // "docs/a.txt" it is 5: folders "docs/", name "a.txt".
    const qsizetype cut = path.lastIndexOf(u'/') + 1;
    const QString name = path.mid(cut);
    const int nameWidth = metrics.horizontalAdvance(name);
    // The name stays whole only if it takes at most half the room, so the folders keep the other
    // half. With room 200 and a name of 80, the folders are cut to 120; a name of 120 has the
    // whole path cut in its middle instead, as does a path without folders.
    if (cut > 0 && metrics.horizontalAdvance(path) > room && nameWidth * 2 <= room)
        return text + dash + metrics.elidedText(path.left(cut), Qt::ElideMiddle, room - nameWidth) + name;
    return text + dash + metrics.elidedText(path, Qt::ElideMiddle, room);
}

// These words are kept in set files: changing one makes OutcomeOfKey read outcomes stored earlier
// as Failed.
QString OutcomeKey(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Completed:
        return QStringLiteral("completed");
    case RunOutcome::CompletedWithFailures:
        return QStringLiteral("completedwithfailures");
    case RunOutcome::Stopped:
        return QStringLiteral("stopped");
    case RunOutcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Compares with OutcomeKey's own words, so the two cannot drift apart. "failed" needs no test, as
// it ends in the same fallback as an empty or unknown word.
RunOutcome OutcomeOfKey(const QString& key)
{
    for (RunOutcome outcome : {RunOutcome::Completed, RunOutcome::CompletedWithFailures, RunOutcome::Stopped})
        if (key == OutcomeKey(outcome))
            return outcome;
    return RunOutcome::Failed;
}

static QString HowItEnded(RunOutcome outcome, int failures)
{
    QString how;
    switch (outcome) {
    case RunOutcome::Completed:
        how = QStringLiteral("Completed");
        break;
    case RunOutcome::CompletedWithFailures:
        // A count of 0 or less can come with this outcome; the text then names no number.
        how = failures == 1 ? QStringLiteral("Completed with 1 failure")
              : failures > 1 ? QStringLiteral("Completed with %1 failures").arg(failures)
                             : QStringLiteral("Completed with failures");
        break;
    case RunOutcome::Stopped:
        how = QStringLiteral("Stopped");
        break;
    case RunOutcome::Failed:
        how = QStringLiteral("Failed");
        break;
    }
    return how;
}

QString OutcomeText(RunOutcome outcome, const RunFigures& figures, int failures, qint64 elapsedMs)
{
    // All five texts go into one arg call, which fills the places in a single pass, so a percent
    // sign in one text is not taken for a place.
    return QStringLiteral("Last run: %1\n%2, %3\n%4 not backed up\nTook %5")
        .arg(HowItEnded(outcome, failures), Files(figures.Files), Bytes(figures.Bytes), Files(failures),
             DurationText(elapsedMs));
}

QString BackupOutcomeText(const BackupOutcome& outcome)
{
    QString text = QStringLiteral("Last backup: %1, %2\n%3 not backed up")
                       .arg(HowItEnded(OutcomeOfKey(outcome.Outcome), outcome.Failures),
                            DateTimeToText(outcome.Time), Files(outcome.Failures));
    // The first failure is a line of its own, added only when one was kept.
    if (!outcome.FirstFailure.isEmpty())
        text += u'\n' + outcome.FirstFailure;
    return text;
}

QIcon OutcomeIcon(RunOutcome outcome)
{
    QStyle* style = QApplication::style();
    switch (outcome) {
    case RunOutcome::Completed:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case RunOutcome::CompletedWithFailures:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case RunOutcome::Stopped:
        return style->standardIcon(QStyle::SP_MediaStop);
    case RunOutcome::Failed:
        break;
    }
    return style->standardIcon(QStyle::SP_MessageBoxCritical);
}

QIcon RunningIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
}
