#include "version.h"

#include <algorithm>
#include <limits>

#include <QList>

namespace ostrel {

namespace {

// An optional sign, then decimal digits or "0x" and hexadecimal digits, with
// blanks at both ends ignored; anything else (or too large) is 0.
int64_t integerOrZero(QStringView piece) {
    piece = piece.trimmed();
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == u'+' || piece[0] == u'-')) {
        negative = piece[0] == u'-';
        piece = piece.mid(1);
    }
    int base = 10;
    if (piece.size() > 2 && piece[0] == u'0' && (piece[1] == u'x' || piece[1] == u'X')) {
        base = 16;
        piece = piece.mid(2);
    }
    if (piece.isEmpty()) return 0;
    uint64_t value = 0;
    for (const QChar c : piece) {
        int digit;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f') digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F') digit = u - u'A' + 10;
        else return 0;
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) return 0;
        value = value * base + digit;
    }
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (value > limit) return 0;
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace

VersionParts splitVersion(QStringView version) {
    const qsizetype dash = version.indexOf(u'-');
    const qsizetype plus = version.indexOf(u'+');
    qsizetype coreEnd = version.size();
    if (dash >= 0) coreEnd = std::min(coreEnd, dash);
    if (plus >= 0) coreEnd = std::min(coreEnd, plus);

    VersionParts parts;
    if (dash >= 0 && (plus < 0 || dash < plus)) {
        const qsizetype end = plus < 0 ? version.size() : plus;
        parts.preRelease = version.mid(dash + 1, end - dash - 1).toString();
    }
    for (const QStringView piece : version.left(coreEnd).split(u'.')) parts.numbers.push_back(integerOrZero(piece));
    return parts;
}

bool isNewerVersion(QStringView candidate, QStringView current) {
    const VersionParts a = splitVersion(candidate);
    const VersionParts b = splitVersion(current);
    const size_t n = std::max(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < n; ++i) {
        const int64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const int64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x > y;
    }
    return !a.preRelease && b.preRelease;
}

}  // namespace ostrel
