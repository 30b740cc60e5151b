#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "core/common/byte_format.h"
#include "core/common/date_time.h"
#include "core/common/spoken.h"
#include "core/common/wording.h"

namespace ostrel {

struct CatalogOrigin;

// RRGGBB or AARRGGBB, the first "#" anywhere removed; nothing when not hexadecimal.
std::optional<QColor> parseHex(const QString& text);
// The first user-perceived character (grapheme cluster), or empty.
QString firstGrapheme(const QString& text);
// "?" for a blank name; the first grapheme of one word; of the first and the last of several; upper-cased.
QString initialsOf(const QString& displayName);
// The quiet line under a catalog that did not come from the network, empty when it did.
QString catalogOriginLine(const CatalogOrigin& origin);
// The image of an app's icon asset packaged with the hub ("qrc:/…"), or empty
// when there is none: the letter on the coloured square stands in.
QString appIconSource(const QString& asset);

// The same rules for QML.
class Format : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString bytes(double bytes, int fractionDigits = 1) { return formatBytes(bytes, fractionDigits); }
    Q_INVOKABLE static QString speed(double bytesPerSecond) { return formatSpeed(bytesPerSecond); }
    // The colour, or `fallback` when the text does not parse.
    Q_INVOKABLE static QColor accent(const QString& text, const QColor& fallback) {
        return parseHex(text).value_or(fallback);
    }
    Q_INVOKABLE static QString firstLetter(const QString& text) { return firstGrapheme(text); }
    // What a screen reader says for a shown line: its marks and abbreviations in words.
    Q_INVOKABLE static QString spoken(const QString& shown) { return spokenText(shown); }
    Q_INVOKABLE static QString updates(int count) { return spokenUpdates(count); }
    Q_INVOKABLE static QString spokenSize(double bytes, int fractionDigits = 1) {
        return spokenBytes(bytes, fractionDigits);
    }
};

}  // namespace ostrel
