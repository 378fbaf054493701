/*
 * Splits a command line into words in one pass. Quoted, escaped and plain pieces that touch are
 * gathered in one word until an unquoted blank ends it, so a'b c'd gives "ab cd".
 */
#include "platform/CommandWords.h"

std::optional<QStringList> CommandWords(const QString& line)
{
    QStringList words;
    QString word;
    // Set by an opening quote as well, so that '' yields an empty word while a run of blanks
    // yields none.
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\'') {
            inWord = true;
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != u'"'; ++i) {
                // Before any other character the backslash itself stays in the word: "\n" in
                // double quotes keeps both characters.
                if (line[i] == u'\\' && i + 1 < line.size() && QStringLiteral("$`\"\\").contains(line[i + 1]))
                    ++i;
                word += line[i];
            }
            if (i >= line.size())
                return std::nullopt;
        } else if (c == u'\\' && i + 1 < line.size()) {
            inWord = true;
            word += line[++i];
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (c == u'#' && !inWord) {
            break;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}
