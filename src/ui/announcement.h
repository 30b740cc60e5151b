#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// What screen readers are told as it happens: results, errors, steps of
// progress. Orca reads a node of the Notification role when it is shown,
// never when it merely changes, so each line shows the window's one such
// node (`node`, see SpokenLine.qml) anew, named by the line. The node holds
// the line said last: a status gone again within milliseconds (an install's
// "done" before the idle buttons) is still there when the reader asks for
// it, and a node that never hides is never read again by the toolkit's own
// showing of a page or screen.
class Speech : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString line READ line NOTIFY lineChanged)
    Q_PROPERTY(QQuickItem* node READ node WRITE setNode NOTIFY nodeChanged)
public:
    static Speech& instance();
    static Speech* create(QQmlEngine*, QJSEngine*);

    QString line() const { return line_; }
    QQuickItem* node() const { return node_; }
    void setNode(QQuickItem* node);

    // Said at the next turn of the event loop; lines given before it are said
    // together, in order, each source's last one only (a status that moved on
    // meanwhile is said as it is now).
    Q_INVOKABLE void say(const QString& text, QObject* source = nullptr);
    // Every line said, for tests.
    QStringList said() const { return said_; }
    void clearSaid() { said_.clear(); }

signals:
    void lineChanged();
    void nodeChanged();

private:
    Speech() = default;
    void flush();

    QString line_;
    QList<std::pair<QPointer<QObject>, QString>> pending_;
    QStringList said_;
    QPointer<QQuickItem> node_;
    bool queued_ = false;
};

// Says each new `text` of one source once, as it comes; an empty text says nothing.
class Announcement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    using QObject::QObject;
    QString text() const { return text_; }
    void setText(const QString& text);

signals:
    void textChanged();

private:
    QString text_;
};

}  // namespace ostrel
