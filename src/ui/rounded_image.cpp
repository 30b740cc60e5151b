#include "rounded_image.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

// The same few icons appear on many cards: read each once.
QImage loadShared(const QUrl& url) {
    static QHash<QUrl, QImage> cache;
    auto it = cache.constFind(url);
    if (it != cache.constEnd()) return *it;
    QString path;
    if (url.scheme() == QLatin1String("qrc")) path = QLatin1Char(':') + url.path();
    else if (url.isLocalFile()) path = url.toLocalFile();
    QImage image;
    if (!path.isEmpty()) {
        // Trusting the name first spares loading every image plugin to guess
        // the format; a misnamed file is still read by its content.
        QImageReader byName(path, QFileInfo(path).suffix().toLatin1());
        byName.setAutoDetectImageFormat(false);
        image = byName.read();
        if (image.isNull()) image = QImage(path);
    }
    if (cache.size() > 256) cache.clear();
    cache.insert(url, image);
    return image;
}

}  // namespace

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImage::setSource(const QUrl& source) {
    if (source == source_) return;
    source_ = source;
    image_ = source.isEmpty() ? QImage() : loadShared(source);
    emit sourceChanged();
    update();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void RoundedImage::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->setClipPath(shape);
    // Cover: scale to fill, centred, cropping the overflow.
    const QSizeF target(width(), height());
    QSizeF scaled = QSizeF(image_.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
    const QRectF where((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2, scaled.width(),
                       scaled.height());
    painter->drawImage(where, image_);
}

}  // namespace ostrel
