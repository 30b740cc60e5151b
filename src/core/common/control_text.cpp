#include "control_text.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The introducers of a control string, which runs to a string terminator.
bool opensString(char16_t final) {
    return final == u']' || final == u'P' || final == u'X' || final == u'^' || final == u'_';
}

// Where the control string starting at i ends (after BEL, ST or ESC \).
qsizetype skipString(const QString& text, qsizetype i) {
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == 0x07 || c == 0x9C) return i + 1;
        if (c == 0x1B) return i + 1 < text.size() && text[i + 1] == u'\\' ? i + 2 : i + 1;
        ++i;
    }
    return i;
}

// Where the control sequence's parameters and intermediates end, after its final byte.
qsizetype skipCsi(const QString& text, qsizetype i) {
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c >= 0x40 && c <= 0x7E) return i + 1;
        if (c < 0x20 || c > 0x3F) return i;  // not a sequence after all: leave the rest as text
        ++i;
    }
    return i;
}

}  // namespace

QString escapeControls(const QString& text) {
    const auto needs = [](QChar c) { return isControl(c.unicode()) || c == QChar(0x2028) || c == QChar(0x2029); };
    if (std::none_of(text.begin(), text.end(), needs)) return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!needs(ch)) {
            out += ch;
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case 0x1B: out += QLatin1String("\\e"); break;
        default:
            out += c < 0x80 ? QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'))
                            : QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString stripControls(const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (!isControl(c)) {
            out += text[i++];
            continue;
        }
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f') {
            out += QLatin1Char(' ');
            ++i;
        } else if (c == 0x1B) {
            ++i;
            // Intermediates, then the final character that names the sequence.
            while (i < text.size() && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2F) ++i;
            if (i >= text.size()) break;
            const char16_t final = text[i].unicode();
            if (final == u'[') i = skipCsi(text, i + 1);
            else if (opensString(final)) i = skipString(text, i + 1);
            else if (final >= 0x30 && final <= 0x7E) ++i;
        } else if (c == 0x9B) {
            i = skipCsi(text, i + 1);
        } else if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            i = skipString(text, i + 1);
        } else {
            ++i;
        }
    }
    return out;
}

QString singleLine(const QString& text) {
    const auto breaks = [](QChar ch) {
        const char16_t c = ch.unicode();
        return isControl(c) || c == 0x2028 || c == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), breaks)) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaks(text[i])) {
            out += text[i];
            continue;
        }
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;  // one break, one space
        out += QLatin1Char(' ');
    }
    return out;
}

namespace {
bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}
bool isRightToLeft(QChar c) {
    const QChar::Direction d = c.direction();
    return d == QChar::DirR || d == QChar::DirAL;
}
}  // namespace

QString bidiSafe(const QString& text) {
    QString out = text;
    out.removeIf([](QChar c) { return isBidiControl(c.unicode()); });
    if (std::any_of(out.begin(), out.end(), isRightToLeft)) out = QChar(0x2068) + out + QChar(0x2069);
    return out;
}

}  // namespace ostrel
