#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// Pages over the whole window, by name with their argument ("appDetail" with
// an app id). The main frame's page stack carries out what is asked here.
class Navigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
public:
    using QObject::QObject;

    int depth() const { return depth_; }
    Q_INVOKABLE void push(const QString& page, const QVariant& argument);
    // Closes the top page; nothing when none is open.
    Q_INVOKABLE void pop();
    // Closes every page (the frame behind them is going away).
    Q_INVOKABLE void reset();

signals:
    void pushRequested(const QString& page, const QVariant& argument);
    void popRequested();
    void resetRequested();
    void depthChanged();

private:
    int depth_ = 0;
};

}  // namespace ostrel
