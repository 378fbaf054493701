/*
 * Converts file names between raw bytes and QString so that bytes decoded and encoded again come
 * back unchanged, and renders names for logs. Decoding copies the leading ASCII run, then lets
 * ValidSequence decide at each position between a whole character and a single byte kept as a lone
 * low surrogate. Encoding undoes this unit by unit, so its ranges and the order of its tests must
 * stay matched to the decoder's.
 */
#include "platform/PathBytes.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00;

bool IsEscapedByte(char16_t unit)
{
    // The range starts at 0xDC80, not at EscapeBase, because a byte below 0x80 is valid by itself
    // and so is never escaped.
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not one.
int ValidSequence(const unsigned char* p, qsizetype left, char32_t& code)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    int length = 0;
    // The smallest code that needs this length: E0 80 80 decodes to 0, which is below 0x800, and
    // is refused.
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end: a name ending in E2 82
    // has 2 bytes left where 3 are needed.
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not valid UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

QString PathFromBytes(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype ascii = 0;
    while (ascii < size && p[ascii] < 0x80)
        ++ascii;
    if (ascii == size)
        return QString::fromLatin1(bytes.data(), size);

    QString result;
    result.reserve(size);
    result.append(QLatin1StringView(bytes.data(), ascii));
    for (qsizetype i = ascii; i < size;) {
        char32_t code = 0;
        const int length = ValidSequence(p + i, size - i, code);
        if (length == 0) {
            // Only the first byte is escaped and skipped, and decoding tries again at the next
            // one: E2 82 41 becomes U+DCE2, U+DC82 and 'A'.
            result.append(QChar(char16_t(EscapeBase + p[i])));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            result.append(QChar(QChar::highSurrogate(code)));
            result.append(QChar(QChar::lowSurrogate(code)));
        } else {
            result.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return result;
}

QByteArray PathBytes(const QString& path)
{
    const qsizetype size = path.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(path.utf16());
    QByteArray result;
    result.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            result.append(char(unit));
            continue;
        }
        char32_t code = unit;
        // The pair test must come before the escape test, since the low half of a real pair can
        // lie in the escape range. U+10080 is D800 DC80 and has to become F0 90 82 80; taken
        // singly, its second unit would be written as the bare byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            code = QChar::surrogateToUcs4(unit, units[i + 1]);
            ++i;
        } else if (IsEscapedByte(unit)) {
            result.append(char(unit - EscapeBase));
            continue;
        } else if (QChar::isSurrogate(unit)) {
            code = 0xFFFD;  // a lone surrogate no decoding can have made
        }
        if (code < 0x800) {
            result.append(char(0xC0 | (code >> 6)));
            result.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.append(char(0xE0 | (code >> 12)));
            result.append(char(0x80 | ((code >> 6) & 0x3F)));
            result.append(char(0x80 | (code & 0x3F)));
        } else {
            result.append(char(0xF0 | (code >> 18)));
            result.append(char(0x80 | ((code >> 12) & 0x3F)));
            result.append(char(0x80 | ((code >> 6) & 0x3F)));
            result.append(char(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

bool IsUtf8Path(const QString& path)
{
    for (const QChar c : path) {
        if (IsEscapedByte(c.unicode()))
            return false;
    }
    return true;
}

// A backslash already in the name is copied as it is, so the result cannot be turned back into the
// path. A line feed comes out as the four characters \x0a.
QString ReadablePath(const QString& path)
{
    QString result;
    result.reserve(path.size());
    for (const QChar c : path) {
        const char16_t unit = c.unicode();
        if (IsEscapedByte(unit))
            result += QStringLiteral("\\x%1").arg(unsigned(unit - EscapeBase), 2, 16, QLatin1Char('0'));
        else if (unit < 0x20 || unit == 0x7F)
            result += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}
