#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include "ui/provider_scope.h"

namespace ostrel {

// The sign-in form's state: busy while a request runs, the error to show.
class SignInModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString emailHint READ emailHint CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
public:
    using ViewModel::ViewModel;

    bool busy() const { return busy_; }
    QString error() const { return error_; }
    static QString emailHint() { return QStringLiteral("olena@ostrel.studio"); }
    // "Ostrel Studio · <city> · <year>", the year from the local clock.
    static QString footer();

    // Signs in with the e-mail trimmed and the password as typed; ignored while busy.
    Q_INVOKABLE void submit(const QString& email, const QString& password);
    QCoro::Task<> submitAsync(QString email, QString password);

signals:
    void busyChanged();
    void errorChanged();

protected:
    void start() override {}

private:
    void setBusy(bool busy);
    void setError(const QString& error);

    bool busy_ = false;
    QString error_;
};

}  // namespace ostrel
