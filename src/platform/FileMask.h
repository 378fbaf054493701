// File masks: patterns matched against a whole file name, with '*' (any run), '?' (one character) and
// [sets] with ranges and '!', ASCII letters compared without regard to case.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

class FileMask {
public:
    // Compiles mask once; an invalid mask is kept as such and raises its error when it is matched.
    explicit FileMask(const QString& mask);

    // True when the mask matches the whole of name. Raises Error "'<mask>' is an invalid mask at (<n>)"
    // when the mask breaks the rules (n is the 1-based position of the faulty set).
    bool Matches(QStringView name) const;

    const QString& Text() const { return text; }
    bool IsValid() const { return invalidAt == 0; }

private:
    enum class Kind : unsigned char { Literal, AnyOne, AnyRun, Set };
    struct Token {
        Kind kind;
        char16_t ch;       // Literal: the character, ASCII letters in lower case
        int firstRange;    // Set: its ranges are ranges[firstRange .. firstRange + rangeCount)
        int rangeCount;
        bool negated;
    };
    struct Range {
        char16_t low;
        char16_t high;
    };

    bool TokenMatches(const Token& token, char16_t c) const;
    bool InSet(const Token& token, char16_t c) const;

    QString text;
    std::vector<Token> tokens;
    std::vector<Range> ranges;
    int invalidAt = 0;
};

// True when mask matches the whole of name; compiles the mask on every call. Raises Error as above.
bool MatchesMask(QStringView name, const QString& mask);
