#include "spoken.h"

#include <QRegularExpression>
#include <cmath>

#include "core/common/byte_format.h"
#include "core/common/wording.h"

namespace ostrel {

namespace {

CountedNoun noun(const char* one, const char* few, const char* many, const char* fraction,
                 bool feminine = false) {
    return {QString::fromUtf8(one), QString::fromUtf8(few), QString::fromUtf8(many),
            QString::fromUtf8(fraction), feminine};
}

const CountedNoun& byteUnit(int unit) {
    static const CountedNoun units[] = {
        noun("байт", "байти", "байтів", "байта"),
        noun("кілобайт", "кілобайти", "кілобайтів", "кілобайта"),
        noun("мегабайт", "мегабайти", "мегабайтів", "мегабайта"),
        noun("гігабайт", "гігабайти", "гігабайтів", "гігабайта"),
        noun("терабайт", "терабайти", "терабайтів", "терабайта"),
    };
    return units[unit];
}

const CountedNoun& thousand() {
    static const CountedNoun n = noun("тисяча", "тисячі", "тисяч", "тисячі", true);
    return n;
}

int unitIndex(const QString& shown) {
    static const QStringList units = {"B", "KB", "MB", "GB", "TB"};
    return static_cast<int>(units.indexOf(shown));
}

// What a status code means, for the few a download meets; the server's own
// phrase is English (and outside text), so it is never what is said.
QString statusMeaning(int status) {
    switch (status) {
        case 400:
            return QStringLiteral("неправильний запит");
        case 401:
            return QStringLiteral("потрібен вхід");
        case 403:
            return QStringLiteral("доступ заборонено");
        case 404:
            return QStringLiteral("не знайдено");
        case 408:
            return QStringLiteral("час очікування вичерпано");
        case 410:
            return QStringLiteral("більше немає");
        case 429:
            return QStringLiteral("забагато запитів");
        case 500:
            return QStringLiteral("внутрішня помилка сервера");
        case 502:
            return QStringLiteral("помилка шлюзу");
        case 503:
            return QStringLiteral("сервер тимчасово недоступний");
        case 504:
            return QStringLiteral("шлюз не дочекався відповіді");
        default:
            return {};
    }
}

// Replaces every match of `pattern` by what `with` makes of it.
template <typename F>
QString replaceAll(const QString& text, const QRegularExpression& pattern, F with) {
    QString out;
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        out += with(m);
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

int decimalsOf(const QString& number) {
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    return dot < 0 ? 0 : static_cast<int>(number.size() - dot - 1);
}

// Where a counted word ends: not inside a longer word.
const QString kWordEnd = QStringLiteral("(?=$|[\\s,.;:!?)])");

}  // namespace

QString spokenNumber(double value, int fractionDigits) {
    QString text = fixedPoint(value, std::max(0, fractionDigits));
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString spokenCount(double value, int fractionDigits, const CountedNoun& noun) {
    const QString number = spokenNumber(value, fractionDigits);
    if (number.contains(QLatin1Char(','))) return number + QLatin1Char(' ') + noun.fraction;
    const int64_t n = number.toLongLong();
    const QString form = pluralUk(n < 0 ? -n : n, noun.one, noun.few, noun.many);
    const int64_t last = (n < 0 ? -n : n) % 10, lastTwo = (n < 0 ? -n : n) % 100;
    if (noun.feminine && (last == 1 || last == 2) && lastTwo != 11 && lastTwo != 12) {
        const int64_t rest = n < 0 ? n + last : n - last;
        const QString word = last == 1 ? QStringLiteral("одна") : QStringLiteral("дві");
        const QString lead = rest != 0 ? QString::number(rest) + QLatin1Char(' ')
                                       : (n < 0 ? QStringLiteral("мінус ") : QString());
        return lead + word + QLatin1Char(' ') + form;
    }
    return number + QLatin1Char(' ') + form;
}

QString spokenBytes(double bytes, int fractionDigits) {
    if (!(bytes > 0)) return QStringLiteral("0 байтів");
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return spokenCount(bytes, fractionDigits, byteUnit(unit));
}

QString spokenSpeed(double bytesPerSecond) {
    if (!(bytesPerSecond > 0)) return {};
    return spokenBytes(bytesPerSecond) + QStringLiteral(" за секунду");
}

QString spokenUpdates(int64_t count) {
    return spokenCount(static_cast<double>(count), 0,
                       noun("оновлення", "оновлення", "оновлень", "оновлення"));
}

QString spokenDate(int year, int month, int day) {
    return QStringLiteral("%1 %2 %3 року").arg(day).arg(monthOfDay(month)).arg(year);
}

namespace {

// Most texts are words alone: they pass without a pattern run, and a screen
// that shows no figure compiles none of the patterns.
bool nothingToRewrite(const QString& shown) {
    if (shown.isEmpty()) return true;
    if (shown.front().isSpace() || shown.back().isSpace()) return false;
    QChar previous;
    for (const QChar c : shown) {
        if (c.isDigit() || c == u',' || c == u'·' || c == u'•' || c == u'✓' || c == u'✔' ||
            c == u'—' || (c.isSpace() && previous.isSpace()))
            return false;
        previous = c;
    }
    return true;
}

}  // namespace

namespace {

bool isMark(QChar c) { return c == u'·' || c == u'•'; }

// Space as the patterns see it: ASCII white space alone, no break space kept.
bool isSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The tidying below is plain scanning: it runs on most texts with a figure,
// and none of it needs a pattern compiled.

// A run of "·" or "•" with the space around it becomes ", ".
QString marksAsCommas(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    qsizetype kept = 0;  // what a comma put in stays, even its space
    for (qsizetype i = 0; i < text.size();) {
        if (!isMark(text[i])) {
            out += text[i++];
            continue;
        }
        while (out.size() > kept && isSpace(out.back())) out.chop(1);
        while (i < text.size() && isMark(text[i])) ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        out += QStringLiteral(", ");
        kept = out.size();
    }
    return out;
}

// Commas with nothing but space between them are one comma.
QString oneCommaOfMany(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != u',') {
            out += text[i++];
            continue;
        }
        qsizetype last = i;
        for (;;) {
            qsizetype next = last + 1;
            while (next < text.size() && isSpace(text[next])) ++next;
            if (next >= text.size() || text[next] != u',') break;
            last = next;
        }
        out += u',';
        i = last + 1;
    }
    return out;
}

// Two spaces or more are one.
QString singleSpaced(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = i;
        while (end < text.size() && isSpace(text[end])) ++end;
        if (end - i >= 2) {
            out += u' ';
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool looseEnd(QChar c) { return isSpace(c) || c == u','; }

QString withoutLooseEnds(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && looseEnd(text[from])) ++from;
    while (to > from && looseEnd(text[to - 1])) --to;
    return text.mid(from, to - from);
}

}  // namespace

QString spokenText(const QString& shown) {
    if (nothingToRewrite(shown)) return shown;
    const auto bytesFrom = [](const QRegularExpressionMatch& m) {
        const QString number = m.captured(1);
        return spokenCount(number.toDouble(), decimalsOf(number),
                           byteUnit(unitIndex(m.captured(2))));
    };

    // Each pattern is tried (and compiled, once) only on a text that holds
    // what it cannot match without.
    QString text = shown;
    if (text.contains(QStringLiteral("кодом "))) {
        static const QRegularExpression status(QStringLiteral("(кодом (\\d{3})) \\([^()]*\\)"));
        text = replaceAll(text, status, [](const QRegularExpressionMatch& m) {
            const QString meaning = statusMeaning(m.captured(2).toInt());
            return m.captured(1) + (meaning.isEmpty() ? QString() : QStringLiteral(", ") + meaning);
        });
    }
    if (text.contains(u'-')) {
        static const QRegularExpression isoDate(
            QStringLiteral("(?<![\\d-])(\\d{4})-(\\d{2})-(\\d{2})(?![\\d-])"));
        text = replaceAll(text, isoDate, [](const QRegularExpressionMatch& m) {
            const int month = m.captured(2).toInt(), day = m.captured(3).toInt();
            if (month < 1 || month > 12 || day < 1 || day > 31) return m.captured(0);
            return spokenDate(m.captured(1).toInt(), month, day);
        });
    }
    if (text.contains(u'→')) {
        static const QRegularExpression upgrade(
            QStringLiteral("\\bv?(\\d[\\w.+-]*) → v?(\\d[\\w.+-]*)"));
        text = replaceAll(text, upgrade, [](const QRegularExpressionMatch& m) {
            return QStringLiteral("з %1 до %2").arg(m.captured(1), m.captured(2));
        });
    }
    if (text.contains(u'B')) {
        static const QRegularExpression sizeOfSize(QStringLiteral(
            "(\\d+(?:\\.\\d+)?) (B|KB|MB|GB|TB) / (?=\\d+(?:\\.\\d+)? (?:B|KB|MB|GB|TB)\\b)"));
        static const QRegularExpression size(
            QStringLiteral("(\\d+(?:\\.\\d+)?) (B|KB|MB|GB|TB)(/s)?\\b"));
        text = replaceAll(text, sizeOfSize, [&](const QRegularExpressionMatch& m) {
            return bytesFrom(m) + QStringLiteral(" з ");
        });
        text = replaceAll(text, size, [&](const QRegularExpressionMatch& m) {
            return bytesFrom(m) + (m.captured(3).isEmpty() ? QString() : QStringLiteral(" за секунду"));
        });
    }
    if (text.contains(u'k')) {
        static const QRegularExpression thousands(QStringLiteral("(?<![\\w.])(\\d+(?:\\.\\d+)?)k\\b"));
        text = replaceAll(text, thousands, [](const QRegularExpressionMatch& m) {
            return spokenCount(m.captured(1).toDouble(), decimalsOf(m.captured(1)), thousand());
        });
    }
    // "тому" takes the accusative: "одну хвилину тому", "3 години тому", "2 дні тому".
    if (text.contains(QStringLiteral(" тому"))) {
        static const QRegularExpression ago(QStringLiteral("(?<![\\w.])(\\d+) (хв|год|дн) тому") +
                                            kWordEnd);
        text = replaceAll(text, ago, [](const QRegularExpressionMatch& m) {
            const QString unit = m.captured(2);
            const CountedNoun n =
                unit == QStringLiteral("хв") ? noun("хвилину", "хвилини", "хвилин", "хвилини", true)
                : unit == QStringLiteral("год") ? noun("годину", "години", "годин", "години", true)
                                                : noun("день", "дні", "днів", "дня");
            QString said = spokenCount(m.captured(1).toDouble(), 0, n) + QStringLiteral(" тому");
            return said.replace(QStringLiteral("одна "), QStringLiteral("одну "));
        });
    }
    if (text.contains(QStringLiteral(" сл"))) {
        static const QRegularExpression words(QStringLiteral("(?<![\\w.])(\\d+) сл") + kWordEnd);
        text = replaceAll(text, words, [](const QRegularExpressionMatch& m) {
            return spokenCount(m.captured(1).toDouble(), 0, noun("слово", "слова", "слів", "слова"));
        });
    }
    if (text.contains(QStringLiteral(" хв"))) {
        static const QRegularExpression minutes(QStringLiteral("(?<![\\w.])(\\d+) хв") + kWordEnd);
        text = replaceAll(text, minutes, [](const QRegularExpressionMatch& m) {
            return spokenCount(m.captured(1).toDouble(), 0,
                               noun("хвилина", "хвилини", "хвилин", "хвилини", true));
        });
    }
    // A value shown as a dash: there is none.
    if (text.contains(u'—')) {
        static const QRegularExpression noValue(QStringLiteral("(?<=: )—(?=$|[.,;])"));
        text.replace(noValue, QStringLiteral("немає"));
    }
    if (text.contains(u'✓') || text.contains(u'✔')) {
        static const QRegularExpression checkMark(QStringLiteral("[✓✔]\\s*"));
        text.replace(checkMark, QString());
    }
    text = marksAsCommas(text);
    text.replace(QStringLiteral("→"), QStringLiteral(" до "));
    text = oneCommaOfMany(text);
    text = singleSpaced(text);
    return withoutLooseEnds(text);
}

}  // namespace ostrel
