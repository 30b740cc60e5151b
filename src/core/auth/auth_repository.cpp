#include "auth_repository.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "core/common/network_proxy.h"
#include "core/common/reply_budget.h"
#include "core/common/transfer.h"
#include "core/storage/preference_store.h"

namespace ostrel {

const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider(
    "authRepositoryProvider", [](Ref&) -> std::shared_ptr<AuthRepository> {
        throw UnimplementedError("Override authRepositoryProvider from main()");
    });

const Provider<std::shared_ptr<AuthActions>> authActionsProvider(
    "authActionsProvider",
    [](Ref& ref) { return std::make_shared<AuthActions>(ref.watch(authRepositoryProvider)); });

namespace {

const QString kInvalidEmail = QStringLiteral("Введи коректний email");
const QString kCannotConnect =
    QStringLiteral("Не вдалося зʼєднатися з Ostrel ID. Перевір мережу і спробуй ще раз.");
const QString kUnavailableNow = QStringLiteral("Сервіс тимчасово недоступний. Спробуй за хвилину.");
const QString kCheckInput = QStringLiteral("Перевір введені дані");
const QString kServiceDown = QStringLiteral("Сервіс недоступний. Спробуй пізніше.");
const QString kWrongPassword = QStringLiteral("Невірний пароль");
const QString kCannotRegister = QStringLiteral("Не вдалося створити акаунт");
const QString kUnexpectedAnswer = QStringLiteral("Несподівана відповідь сервера");

bool isConnectFailure(QNetworkReply::NetworkError e) {
    switch (e) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        // Qt's word for "network unreachable" and "host unreachable".
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

// No account answer comes near this; a larger one is not an answer.
constexpr qint64 kMostAnswerBytes = 64 * 1024;

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("https")) return 443;
    if (scheme == QLatin1String("http")) return 80;
    return -1;
}

// Scheme, host and port: an https URL and an http one are never one origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

// What a log line may say of a URL: no path, no query, no user.
QString originOf(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                        QUrl::RemoveFragment);
}

bool isJsonMediaType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"));
}

}  // namespace

struct AuthRepository::Response {
    int status = 0;
    std::optional<json::Json> json;  // set when the body is declared and parsed as JSON

    const json::Json* object() const { return json && json->is_object() ? &*json : nullptr; }

    // The server's own message, when it sent one as text.
    std::optional<QString> message() const {
        const json::Json* o = object();
        if (!o) return std::nullopt;
        const auto it = o->find("message");
        if (it == o->end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    }

    UserSession session() const {
        const json::Json* o = object();
        if (!o) throw AuthException(kUnexpectedAnswer);
        return UserSession::fromJson(*o);
    }
};

AuthRepository::AuthRepository(std::shared_ptr<PreferenceStore> preferences,
                               std::shared_ptr<SecureStore> secureStore,
                               std::shared_ptr<SessionStore> sessionStore, AuthConfig config)
    : preferences_(std::move(preferences)),
      secureStore_(std::move(secureStore)),
      sessionStore_(std::move(sessionStore)),
      config_(std::move(config)) {
    network_.setAutoDeleteReplies(false);
    followTheUsersProxy(network_);
}

AuthRepository::~AuthRepository() = default;

QCoro::Task<AuthRepository::Response> AuthRepository::post(QString path, Fields body, QByteArray bearer) {
    const QUrl url(config_.baseUrl.toString(QUrl::StripTrailingSlash) + path);
    QNetworkRequest request(url);
    // Uncompressed: Qt 6.4's brotli decoder takes in data past any cap.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(static_cast<int>(config_.receiveTimeout.count()));
    // Each redirect is ours to judge: the password and the tokens must not
    // follow one to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!bearer.isEmpty()) request.setRawHeader("authorization", "Bearer " + bearer);

    json::Json payload = json::Json::object();
    for (const auto& [key, value] : body) payload[key.toStdString()] = value.toStdString();

    ReplyPtr reply(network_.post(request, QByteArray::fromStdString(json::dump(payload))));
    // Holds every connection below to this call: the reply outlives it (deleteLater).
    QObject scope;
    bool refusedRedirect = false;
    QObject::connect(
        reply.get(), &QNetworkReply::redirected, &scope,
        [&refusedRedirect, &path, &url, r = reply.get()](const QUrl& target) {
            if (sameOrigin(target, url)) {
                emit r->redirectAllowed();
                return;
            }
            refusedRedirect = true;
            logLine(QStringLiteral("[Account] %1: a redirect to %2 was not followed (the account "
                                   "service answers from %3 only)")
                        .arg(path, originOf(target), originOf(url)));
            r->abort();
        });
    // Qt's transfer time-out covers silence; a separate timer bounds the connect.
    bool connectTimedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, &scope, [&connectTimedOut, r = reply.get()] {
        connectTimedOut = true;
        r->abort();
    });
    bool sent = false;
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &scope, [&sent, &connectTimer] {
        sent = true;
        connectTimer.stop();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
    connectTimer.start(config_.connectTimeout);

    const BoundedBody answer = co_await readBounded(
        reply.get(), ReplyBudget{.maxBytes = kMostAnswerBytes, .deadline = config_.answerDeadline});
    connectTimer.stop();

    if (refusedRedirect) throw AuthException(kUnavailableNow);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && (connectTimedOut || (!sent && isConnectFailure(reply->error()))))
        throw AuthException(kCannotConnect);
    if (answer.breach != ReplyGuard::Breach::none) {
        logLine(QStringLiteral("[Account] %1: the answer was cut off (%2)")
                    .arg(path, answer.breach == ReplyGuard::Breach::tooLarge
                                   ? QStringLiteral("more than %1 bytes").arg(kMostAnswerBytes)
                                   : QStringLiteral("not whole within %1 ms")
                                         .arg(config_.answerDeadline.count())));
        throw AuthException(kUnavailableNow);
    }
    // No status, or headers came but the body did not (reset, silence): the answer is not whole.
    if (!status.isValid() || isTransportError(reply->error())) throw AuthException(kUnavailableNow);

    Response response;
    response.status = status.toInt();
    if (isJsonMediaType(reply->header(QNetworkRequest::ContentTypeHeader).toString())) {
        try {
            response.json =
                json::parse(std::string_view(answer.bytes.constData(), answer.bytes.size()));
        } catch (const json::JsonError&) {
            // Declared as JSON but is not: treated as plain text.
        }
    }
    co_return response;
}

QString AuthRepository::displayNameFromEmail(const QString& email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const QString local = at < 0 ? email : email.left(at);
    static const QRegularExpression separators(QStringLiteral("[._-]"));
    QStringList words;
    for (const QString& piece : local.split(separators, Qt::SkipEmptyParts)) {
        // Upper-case the first character (a whole code point), keep the rest as typed.
        const qsizetype firstLength = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        words.append(piece.left(firstLength).toUpper() + piece.mid(firstLength));
    }
    const QString name = words.join(QLatin1Char(' '));
    return name.isEmpty() ? QStringLiteral("Ostrel User") : name;
}

QCoro::Task<UserSession> AuthRepository::signIn(QString email, QString password) {
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@'))) throw AuthException(kInvalidEmail);

    const Fields credentials{{QStringLiteral("email"), trimmed}, {QStringLiteral("password"), password}};
    Response login = co_await post(QStringLiteral("/login"), credentials);
    Response accepted;
    if (login.status == 200) {
        accepted = std::move(login);
    } else if (login.status == 401) {
        const Fields account{{QStringLiteral("displayName"), displayNameFromEmail(trimmed)},
                             {QStringLiteral("email"), trimmed},
                             {QStringLiteral("password"), password}};
        Response registration = co_await post(QStringLiteral("/register"), account);
        if (registration.status == 201) {
            accepted = std::move(registration);
        } else if (registration.status == 409) {
            throw AuthException(kWrongPassword);
        } else if (registration.status == 400) {
            throw AuthException(registration.message().value_or(kCheckInput));
        } else {
            throw AuthException(registration.message().value_or(kCannotRegister));
        }
    } else if (login.status == 400) {
        throw AuthException(login.message().value_or(kCheckInput));
    } else {
        throw AuthException(login.message().value_or(kServiceDown));
    }

    UserSession session = accepted.session();
    co_await persist(session);
    co_return session;
}

QCoro::Task<> AuthRepository::persist(UserSession session) {
    co_await secureStore_->write(QString::fromLatin1(kPrivateSessionKey),
                                 QString::fromStdString(session.toJsonText()));
    co_await sessionStore_->write(session);
}

QCoro::Task<std::optional<UserSession>> AuthRepository::readPrivateSession() {
    const QString key = QString::fromLatin1(kPrivateSessionKey);
    std::optional<QString> text = co_await secureStore_->read(key);
    if (!text) {
        // An older build kept it among the preferences: move it to the secure store.
        text = preferences_->getString(key);
        if (!text) co_return std::nullopt;
        co_await secureStore_->write(key, *text);
        co_await preferences_->remove(key);
    }
    try {
        co_return UserSession::fromJsonText(text->toStdString());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<UserSession>> AuthRepository::refresh() {
    const std::optional<UserSession> current = co_await readPrivateSession();
    if (!current || !current->refreshToken) co_return std::nullopt;

    Response answer;
    try {
        const Fields token{{QStringLiteral("refreshToken"), *current->refreshToken}};
        answer = co_await post(QStringLiteral("/refresh"), token);
    } catch (const AuthException&) {
        co_return current;  // unreachable: keep what we have
    }
    const json::Json* body = answer.object();
    if (answer.status != 200 || !body) co_return std::nullopt;

    auto requiredDate = [&](const char* key) {
        const auto parsed = DateTime::parse(json::requiredString(*body, key).toStdString());
        if (!parsed) throw json::JsonError(std::string("\"") + key + "\" is not a date-time");
        return *parsed;
    };
    UserSession::Changes changes;
    changes.accessToken = json::requiredString(*body, "accessToken");
    changes.accessTokenExpiresAt = requiredDate("accessTokenExpiresAt");
    changes.issuedAt = requiredDate("issuedAt");
    const UserSession renewed = current->copyWith(changes);
    co_await persist(renewed);
    co_return renewed;
}

QCoro::Task<> AuthRepository::signOut() {
    const QString key = QString::fromLatin1(kPrivateSessionKey);
    std::optional<UserSession> current;
    try {
        current = co_await readPrivateSession();
        if (current && current->refreshToken) {
            const Fields token{{QStringLiteral("refreshToken"), *current->refreshToken}};
            co_await post(QStringLiteral("/logout"), token, current->accessToken.toUtf8());
        }
    } catch (...) {
        // The service's answer, or its absence, does not keep the user signed in.
    }
    co_await secureStore_->remove(key);
    if (preferences_->getString(key)) co_await preferences_->remove(key);
    co_await sessionStore_->clear();
}

}  // namespace ostrel
