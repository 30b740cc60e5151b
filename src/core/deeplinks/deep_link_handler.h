#pragma once

#include <memory>
#include <optional>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"
#include "core/providers/stream.h"

namespace ostrel {

class AuthRepository;

// Where links into this program come from (the platform's URL-open events, a
// program argument, a second instance handing its link over).
class DeepLinkSource {
public:
    virtual ~DeepLinkSource() = default;
    // The link that launched the program, if any.
    virtual QCoro::Task<std::optional<QUrl>> initialLink() = 0;
    // Links that arrive while the program runs; errors do not end the stream.
    virtual Stream<QUrl> links() = 0;
};

// What a link into the hub asks for. Links of other schemes are not ours;
// caller is the "for" value of a refresh request ("unknown" without one).
struct DeepLinkRequest {
    enum class Kind { notOurs, refreshSession, unknownAction };
    Kind kind = Kind::notOurs;
    QString action;
    QString caller;
};
DeepLinkRequest readDeepLink(const QUrl& uri);

// Handles ostrel://refresh-session?for=<app>: a sibling app asks for a renewed
// access token, which reaches it through the rewritten session.json.
class DeepLinkHandler : public std::enable_shared_from_this<DeepLinkHandler> {
public:
    DeepLinkHandler(std::shared_ptr<AuthRepository> auth, std::shared_ptr<DeepLinkSource> source);

    // Subscribes to the link stream, then handles the initial link. Never fails.
    QCoro::Task<> start();
    QCoro::Task<> handleUri(QUrl uri);

private:
    std::shared_ptr<AuthRepository> auth_;
    std::shared_ptr<DeepLinkSource> source_;
    StreamSubscription subscription_;
};

extern const Provider<std::shared_ptr<DeepLinkHandler>> deepLinkHandlerProvider;

}  // namespace ostrel
