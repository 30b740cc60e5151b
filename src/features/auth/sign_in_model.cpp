#include "sign_in_model.h"

#include <cxxabi.h>

#include <QDate>
#include <QPointer>

#include "core/auth/auth_repository.h"
#include "core/common/log.h"

namespace ostrel {

namespace {

const QString kUnexpected = QStringLiteral("Не вдалося увійти. Спробуй ще раз за хвилину.");

// C++ exceptions carry no stack; the dynamic type is what points at the thrower.
QString describeCurrentException(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString type = status == 0 && name ? QString::fromUtf8(name) : QString::fromUtf8(typeid(e).name());
    std::free(name);
    return QString::fromUtf8(e.what()) + QStringLiteral("\n    thrown as ") + type;
}

}  // namespace

QString SignInModel::footer() {
    return QStringLiteral("Ostrel Studio · Львів · %1").arg(QDate::currentDate().year());
}

void SignInModel::submit(const QString& email, const QString& password) { auto task = submitAsync(email, password); }

QCoro::Task<> SignInModel::submitAsync(QString email, QString password) {
    if (busy_ || !started()) co_return;
    setBusy(true);
    setError({});
    QPointer<SignInModel> self(this);
    std::optional<QString> failure;
    try {
        auto actions = container().read(authActionsProvider);
        co_await actions->signIn(email.trimmed(), password);
    } catch (const AuthException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Sign-in failed: ") + describeCurrentException(e));
        failure = kUnexpected;
    }
    if (!self) co_return;  // the screen is gone: the gate moved on
    if (failure) setError(*failure);
    setBusy(false);
}

void SignInModel::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void SignInModel::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}

}  // namespace ostrel
