#include "format.h"

#include "core/catalog/catalog_repository.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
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
    // ideographic space between two words parts them too. Found by hand: the
    // first frame draws the initials, and a pattern would bring in the regular
    // expression engine for them alone.
    const auto isSpace = [](QChar c) { return c.isSpace(); };
    const qsizetype first =
        std::find_if(trimmed.cbegin(), trimmed.cend(), isSpace) - trimmed.cbegin();
    if (first == trimmed.size()) return firstGrapheme(trimmed).toUpper();
    const qsizetype last =
        std::find_if(trimmed.crbegin(), trimmed.crend(), isSpace).base() - trimmed.cbegin();
    return (firstGrapheme(trimmed.left(first)) + firstGrapheme(trimmed.mid(last))).toUpper();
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

QString appIconSource(const QString& asset) {
    // A missing image leaves the letter on the coloured square, without a complaint.
    return !asset.isEmpty() && QFileInfo(QStringLiteral(":/") + asset).isFile() ? QStringLiteral("qrc:/") + asset
                                                                                 : QString();
}

}  // namespace ostrel
