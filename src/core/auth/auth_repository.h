#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/auth/user_session.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class PreferenceStore;
class SecureStore;
class SessionStore;

// An account failure with a finished Ukrainian sentence for the user.
class AuthException : public std::runtime_error {
public:
    explicit AuthException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct AuthConfig {
    QUrl baseUrl;  // ends in /api/v1/auth
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds receiveTimeout{15'000};
    // The whole answer, from the request to its last byte: the receive
    // time-out only counts silence, and a trickle is never silent.
    std::chrono::milliseconds answerDeadline{30'000};
};

// The client of the account service: sign-in (registering unknown addresses
// in the same step), token refresh, sign-out. Keeps the full session in the
// secure store and the shared copy, without the refresh token, in session.json.
// Credentials and tokens go to the base URL's origin only: a redirect is
// followed within it and refused off it (an https one to http included), and
// a refused redirect fails like a broken answer.
class AuthRepository {
public:
    static constexpr auto kPrivateSessionKey = "ostrel.private_session";

    AuthRepository(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecureStore> secureStore,
                   std::shared_ptr<SessionStore> sessionStore, AuthConfig config);
    ~AuthRepository();

    QCoro::Task<UserSession> signIn(QString email, QString password);
    // A renewed session, the unchanged one when the service cannot be reached,
    // or nothing (no private session, no refresh token, or the service refused).
    QCoro::Task<std::optional<UserSession>> refresh();
    // Never fails because of the network.
    QCoro::Task<> signOut();
    QCoro::Task<std::optional<UserSession>> readPrivateSession();

    static QString displayNameFromEmail(const QString& email);

    struct Response;

private:
    using Fields = QList<std::pair<QString, QString>>;
    QCoro::Task<Response> post(QString path, Fields body, QByteArray bearer = {});
    QCoro::Task<> persist(UserSession session);

    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<SecureStore> secureStore_;
    std::shared_ptr<SessionStore> sessionStore_;
    AuthConfig config_;
    QNetworkAccessManager network_;
};

// What screens may do with the account: sign in and sign out.
class AuthActions {
public:
    explicit AuthActions(std::shared_ptr<AuthRepository> repository) : repository_(std::move(repository)) {}
    QCoro::Task<UserSession> signIn(QString email, QString password) {
        return repository_->signIn(std::move(email), std::move(password));
    }
    QCoro::Task<> signOut() { return repository_->signOut(); }

private:
    std::shared_ptr<AuthRepository> repository_;
};

extern const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;
extern const Provider<std::shared_ptr<AuthActions>> authActionsProvider;

}  // namespace ostrel
