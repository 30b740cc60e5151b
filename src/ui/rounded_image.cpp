#include "rounded_image.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel {

namespace {

QString pathOf(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + url.path();
    if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

// An icon shipped at the size it is read at, beside the whole picture as
// name-<side>.png; empty when there is none.
QString sizedCopy(const QString& path, QSize fit) {
    if (!fit.isValid() || fit.width() != fit.height()) return {};
    const QFileInfo info(path);
    const QString sized = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') +
                          QString::number(fit.width()) + QLatin1Char('.') + info.suffix();
    return QFileInfo::exists(sized) ? sized : QString();
}

// Runs on a worker. Trusting the name first spares loading every image plugin
// to guess the format; a misnamed file is still read by its content. A copy
// at the size asked for is read instead of the whole picture scaled down.
QImage readIcon(QString path, QSize fit) {
    if (path.isEmpty()) return {};
    if (const QString sized = sizedCopy(path, fit); !sized.isEmpty()) path = sized;
    QImageReader byName(path, QFileInfo(path).suffix().toLatin1());
    byName.setAutoDetectImageFormat(false);
    QImage image = byName.read();
    if (image.isNull()) image = QImage(path);
    if (!image.isNull() && fit.isValid() && (image.width() > fit.width() || image.height() > fit.height()))
        image = image.scaled(fit, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image;
}

// The same few icons appear on many cards: each is read once per size. Used
// on the UI thread only.
QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

QString keyOf(const QUrl& url, QSize size) {
    return url.toString() + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
           QString::number(size.height());
}

}  // namespace

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImage::setSource(const QUrl& source) {
    if (source == source_) return;
    source_ = source;
    emit sourceChanged();
    if (isComponentComplete()) load();
}

void RoundedImage::setSourceSize(const QSize& size) {
    if (size == sourceSize_) return;
    sourceSize_ = size;
    emit sourceSizeChanged();
    if (isComponentComplete()) load();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

// Both the source and its size are set by then.
void RoundedImage::componentComplete() {
    QQuickPaintedItem::componentComplete();
    load();
}

void RoundedImage::load() {
    const quint64 request = ++request_;
    const QString key = keyOf(source_, sourceSize_);
    const auto known = cache().constFind(key);
    if (source_.isEmpty() || known != cache().constEnd()) {
        setLoading(false);
        show(source_.isEmpty() ? QImage() : *known);
        return;
    }
    setLoading(true);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, request, key] {
        watcher->deleteLater();
        if (request != request_) return;
        const QImage image = watcher->result();
        if (cache().size() > 256) cache().clear();
        cache().insert(key, image);
        show(image);
        setLoading(false);
    });
    watcher->setFuture(QtConcurrent::run(readIcon, pathOf(source_), sourceSize_));
}

void RoundedImage::show(const QImage& image) {
    const bool wasReady = ready();
    image_ = image;
    if (ready() != wasReady) emit readyChanged();
    update();
}

void RoundedImage::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    emit loadingChanged();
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
