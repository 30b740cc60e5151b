#include "deep_link_handler.h"

#include <QUrlQuery>

#include "core/auth/auth_repository.h"
#include "core/common/log.h"

namespace ostrel {

const Provider<std::shared_ptr<DeepLinkHandler>> deepLinkHandlerProvider(
    "deepLinkHandlerProvider", [](Ref&) -> std::shared_ptr<DeepLinkHandler> {
        throw UnimplementedError("Override deepLinkHandlerProvider from main()");
    });

DeepLinkHandler::DeepLinkHandler(std::shared_ptr<AuthRepository> auth, std::shared_ptr<DeepLinkSource> source)
    : auth_(std::move(auth)), source_(std::move(source)) {}

QCoro::Task<> DeepLinkHandler::start() {
    std::weak_ptr<DeepLinkHandler> weak = weak_from_this();
    subscription_ = source_->links().listen(StreamObserver<QUrl>{
        [weak](const QUrl& uri) {
            // Each link is handled as it arrives; two requests may overlap.
            if (auto self = weak.lock()) self->handleUri(uri);
        },
        [](std::exception_ptr error) {
            logLine(QStringLiteral("[DeepLink] stream error: ") + errorText(error));
        },
        {}});
    auto self = shared_from_this();  // alive until the initial link is handled
    try {
        const std::optional<QUrl> initial = co_await source_->initialLink();
        if (initial) co_await self->handleUri(*initial);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DeepLink] initial link error: ") + QString::fromUtf8(e.what()));
    }
}

DeepLinkRequest readDeepLink(const QUrl& uri) {
    DeepLinkRequest request;
    if (uri.scheme().toLower() != QLatin1String("ostrel")) return request;
    request.action = uri.host().toLower();
    if (request.action != QLatin1String("refresh-session")) {
        request.kind = DeepLinkRequest::Kind::unknownAction;
        return request;
    }
    request.kind = DeepLinkRequest::Kind::refreshSession;
    const QUrlQuery query(uri);
    request.caller = query.hasQueryItem(QStringLiteral("for"))
                         ? query.queryItemValue(QStringLiteral("for"), QUrl::FullyDecoded)
                         : QStringLiteral("unknown");
    return request;
}

QCoro::Task<> DeepLinkHandler::handleUri(QUrl uri) {
    const DeepLinkRequest request = readDeepLink(uri);
    if (request.kind == DeepLinkRequest::Kind::notOurs) co_return;
    if (request.kind == DeepLinkRequest::Kind::unknownAction) {
        logLine(QStringLiteral("[DeepLink] unhandled ostrel action: \"%1\"").arg(request.action));
        co_return;
    }
    const QString caller = request.caller;
    logLine(QStringLiteral("[DeepLink] refresh-session requested by \"%1\"").arg(caller));
    auto self = shared_from_this();
    try {
        const auto session = co_await self->auth_->refresh();
        if (session) {
            logLine(QStringLiteral("[DeepLink] session refreshed for \"%1\"").arg(caller));
        } else {
            logLine(QStringLiteral("[DeepLink] no session to refresh (user signed out)"));
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DeepLink] refresh failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace ostrel
