#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// An image cut to a rounded square with smooth corners (clipping an item only
// cuts its bounding box). Local and resource images only, scaled to cover.
// Read off the UI thread, and kept at sourceSize when one is given.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize WRITE setSourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // The image is there to draw.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // The image is being read; neither ready nor failed yet.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    QUrl source() const { return source_; }
    void setSource(const QUrl& source);
    // At most this many pixels each way are kept (the image still covers
    // them); empty keeps the image as it is.
    QSize sourceSize() const { return sourceSize_; }
    void setSourceSize(const QSize& size);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool ready() const { return !image_.isNull(); }
    bool loading() const { return loading_; }
    // What is drawn from.
    const QImage& image() const { return image_; }

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void sourceSizeChanged();
    void radiusChanged();
    void readyChanged();
    void loadingChanged();

protected:
    void componentComplete() override;

private:
    void load();
    void show(const QImage& image);
    void setLoading(bool loading);

    QUrl source_;
    QSize sourceSize_;
    QImage image_;
    qreal radius_ = 0;
    bool loading_ = false;
    quint64 request_ = 0;  // answers to an older request are dropped
};

}  // namespace ostrel
