/*
 * Compiles a mask into tokens once and matches names against them. Sets keep their ranges in one
 * shared vector, and each set token holds only its first index and count. A faulty set empties
 * both vectors and leaves its position in invalidAt, which Matches turns into an error before it
 * looks at the name.
 */
#include "platform/FileMask.h"

#include "platform/Error.h"

// Leaves everything outside A to Z alone, so accented letters match only in the same case.
static char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

static char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

FileMask::FileMask(const QString& mask) : text(mask)
{
    const qsizetype n = mask.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = mask[i].unicode();
        if (c == u'*') {
            // A run of stars is one star.
            if (tokens.empty() || tokens.back().kind != Kind::AnyRun)
                tokens.push_back({Kind::AnyRun, 0, 0, 0, false});
        } else if (c == u'?') {
            tokens.push_back({Kind::AnyOne, 0, 0, 0, false});
        } else if (c == u'[') {
            // The position of the bracket is kept for the error, as i moves on through the set.
            const qsizetype open = i;
            Token set{Kind::Set, 0, static_cast<int>(ranges.size()), 0, false};
            ++i;
            if (i < n && mask[i] == u'!') {
                set.negated = true;
                ++i;
            }
            bool closed = false;
            bool broken = false;
            while (i < n) {
                const char16_t low = mask[i].unicode();
                if (low == u']') {
                    closed = true;
                    break;
                }
                // A single character is stored as a range from itself to itself, and "a-c" as one
                // range from a to c.
                char16_t high = low;
                if (i + 1 < n && mask[i + 1] == u'-') {
                    // A hyphen must join two characters; "[a-]" joins nothing.
                    if (i + 2 >= n || mask[i + 2] == u']') {
                        broken = true;
                        break;
                    }
                    high = mask[i + 2].unicode();
                    i += 2;
                }
                ranges.push_back({low, high});
                ++set.rangeCount;
                ++i;
            }
            // A set without a closing bracket, with a loose hyphen or with nothing in it makes the
            // whole mask invalid. For "ab[" the bracket is at index 2, so invalidAt becomes 3;
            // being 1-based, it leaves 0 free to mean valid.
            if (!closed || broken || set.rangeCount == 0) {
                invalidAt = static_cast<int>(open) + 1;
                tokens.clear();
                ranges.clear();
                return;
            }
            tokens.push_back(set);
        } else {
            tokens.push_back({Kind::Literal, FoldAscii(c), 0, 0, false});
        }
    }
}

// Ranges are stored as written, so the character is tried as it is, in lower case and in upper
// case: 'b' is in "[A-C]" through 'B'.
bool FileMask::InSet(const Token& token, char16_t c) const
{
    const char16_t lower = FoldAscii(c);
    const char16_t upper = UpperAscii(c);
    for (int r = token.firstRange; r < token.firstRange + token.rangeCount; ++r) {
        const Range& range = ranges[static_cast<std::size_t>(r)];
        if ((c >= range.low && c <= range.high) || (lower >= range.low && lower <= range.high)
            || (upper >= range.low && upper <= range.high))
            return true;
    }
    return false;
}

bool FileMask::TokenMatches(const Token& token, char16_t c) const
{
    switch (token.kind) {
    case Kind::Literal:
        return FoldAscii(c) == token.ch;
    case Kind::AnyOne:
        return true;
    case Kind::Set:
        // Negation applies after the case-blind test, so "[!a]" refuses 'A' as well.
        return InSet(token, c) != token.negated;
    // Matches deals with stars itself before it calls this, so a star never matches a single
    // character here.
    case Kind::AnyRun:
        break;
    }
    return false;
}

bool FileMask::Matches(QStringView name) const
{
    if (invalidAt != 0)
        throw Error(QStringLiteral("'%1' is an invalid mask at (%2)").arg(text).arg(invalidAt));

    // Greedy match that backtracks to the last star only: linear in practice, never exponential.
    const std::size_t tokenCount = tokens.size();
    const std::size_t nameLength = static_cast<std::size_t>(name.size());
    std::size_t t = 0;
    std::size_t c = 0;
    std::size_t starToken = tokenCount;  // none yet
    std::size_t starName = 0;
    while (c < nameLength) {
        if (t < tokenCount && tokens[t].kind == Kind::AnyRun) {
            starToken = t++;
            starName = c;
        } else if (t < tokenCount && TokenMatches(tokens[t], name[c].unicode())) {
            ++t;
            ++c;
        } else if (starToken != tokenCount) {
            // Lets the last star take one more character and starts again behind it. With "*ab"
            // and "aab", the first 'a' fits, the second fails against 'b', so the star takes the
            // first 'a' and "ab" then matches the rest.
            t = starToken + 1;
            c = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over when the name ends match nothing at all, so "a*" accepts "a"; any other
    // token left means the name was too short.
    while (t < tokenCount && tokens[t].kind == Kind::AnyRun)
        ++t;
    return t == tokenCount;
}

bool MatchesMask(QStringView name, const QString& mask)
{
    return FileMask(mask).Matches(name);
}
