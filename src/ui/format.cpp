#include "format.h"

#include "core/catalog/catalog_repository.h"

#include <cmath>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace ostrel {

std::optional<QColor> parseHex(const QString& text) {
    QString hex = text;
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0) hex.remove(hash, 1);
    if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
    if (hex.isEmpty() || hex.size() > 16) return std::nullopt;
    bool ok = false;
    const qulonglong value = hex.toULongLong(&ok, 16);
    if (!ok || hex.startsWith(QLatin1Char('+')) || hex.startsWith(QLatin1Char('-')) || hex.contains(QLatin1Char(' ')))
        return std::nullopt;
    const auto argb = static_cast<quint32>(value & 0xFFFFFFFFu);
    return QColor::fromRgba(argb);
}

QString firstGrapheme(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

QString initialsOf(const QString& displayName) {
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    // Any space, not only the ASCII ones: a no-break space, an em space or an
    // ideographic space between two words parts them too.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = trimmed.split(space);
    if (words.size() == 1) return firstGrapheme(words.first()).toUpper();
    return (firstGrapheme(words.first()) + firstGrapheme(words.last())).toUpper();
}

QString pluralUk(int64_t n, const QString& one, const QString& few, const QString& many) {
    const int64_t mod100 = n % 100, mod10 = n % 10;
    if (mod100 >= 11 && mod100 <= 14) return many;
    if (mod10 == 1) return one;
    if (mod10 >= 2 && mod10 <= 4) return few;
    return many;
}

QString monthOfDay(int month) {
    static const char* months[] = {"січня",  "лютого",  "березня",  "квітня",  "травня",    "червня",
                                   "липня",  "серпня",  "вересня",  "жовтня",  "листопада", "грудня"};
    return QString::fromUtf8(months[month - 1]);
}

QString dayAndTimeText(const DateTime& t) {
    const DateTime::Fields f = t.toLocal().fields();
    return QStringLiteral("%1 %2, %3:%4")
        .arg(f.day)
        .arg(monthOfDay(f.month))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

QString catalogOriginLine(const CatalogOrigin& origin) {
    switch (origin.kind) {
        case CatalogOrigin::Kind::network: return {};
        case CatalogOrigin::Kind::packaged: return QStringLiteral("Показано вбудований каталог");
        case CatalogOrigin::Kind::cache: {
            const QString when = origin.savedAt ? QStringLiteral(" від ") + dayAndTimeText(*origin.savedAt) : QString();
            return (origin.noConnection ? QStringLiteral("Немає зʼєднання — показано каталог")
                                        : QStringLiteral("Сервер відповів з помилкою — показано збережений каталог")) +
                   when;
        }
    }
    return {};
}

QString dateText(const DateTime& t) {
    const DateTime::Fields f = t.fields();
    return QStringLiteral("%1-%2-%3").arg(f.year).arg(f.month, 2, 10, QLatin1Char('0')).arg(f.day, 2, 10, QLatin1Char('0'));
}

}  // namespace ostrel
