/*
 * Shows log text read-only and lets the reader step through its failure lines. The constructor
 * scans the text once, block by block, and the highlights it collects also give the count label
 * its number and decide whether the button is enabled. NextFailure keeps no list of them: it
 * searches the document again from the text cursor, which is the only state between two clicks.
 * Both searches use the same mark, so an enabled button has a line to find.
 */
#include "ui/SetLogViewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

const QString FailureMark = QStringLiteral("!!!");

}  // namespace

TSetLogViewer::TSetLogViewer(const QString& setName, const QString& text, QWidget* parent)
    : QDialog(parent), LogText(new QPlainTextEdit(this)), FailureCount(new QLabel(this))
{
    setObjectName(QStringLiteral("SetLogViewer"));
    setWindowTitle(tr("Log of %1").arg(setName));
    resize(760, 480);
    LogText->setObjectName(QStringLiteral("SetLogText"));
    LogText->setReadOnly(true);
    // Without wrapping, a log line stays one visual line, so its full-width mark covers the whole
    // of it.
    LogText->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    LogText->setPlainText(text.isEmpty() ? tr("No run of this set has been logged yet.") : text);

    // Every failure line stands out in the colour of errors.
    QList<QTextEdit::ExtraSelection> marks;
    for (QTextBlock block = LogText->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains(FailureMark))
            continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block);
        mark.format.setBackground(QColor(255, 220, 220));
        // The cursor selects no characters, so without this property the background would not
        // show.
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks.append(mark);
    }
    LogText->setExtraSelections(marks);
    FailureCount->setObjectName(QStringLiteral("FailureCount"));
    FailureCount->setText(marks.isEmpty()         ? tr("No failures")
                           : marks.size() == 1 ? tr("1 failure line")
                                               : tr("%1 failure lines").arg(marks.size()));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* next = buttons->addButton(tr("Next Failure"), QDialogButtonBox::ActionRole);
    next->setObjectName(QStringLiteral("NextFailureBtn"));
    next->setEnabled(!marks.isEmpty());
    connect(next, &QPushButton::clicked, this, &TSetLogViewer::NextFailure);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LogText);
    layout->addWidget(FailureCount);
    layout->addWidget(buttons);
    // The newest runs are at the end.
    LogText->moveCursor(QTextCursor::End);
}

bool TSetLogViewer::NextFailure()
{
    // The constructor leaves the cursor in the last block, so the first click finds nothing below
    // and starts from the top.
    const QTextBlock current = LogText->textCursor().block();
    for (int pass = 0; pass < 2; ++pass) {
        QTextBlock block = pass == 0 ? current.next() : LogText->document()->begin();
        for (; block.isValid(); block = block.next()) {
            if (block.text().contains(FailureMark)) {
                LogText->setTextCursor(QTextCursor(block));
                LogText->centerCursor();
                return true;
            }
        }
    }
    return false;
}
