#include "account_model.h"

#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "ui/format.h"

namespace ostrel {

void AccountModel::start() {
    subscription_ = container().listen(
        sessionProvider,
        [this](const AsyncValue<std::optional<UserSession>>& value) {
            const auto* stored = value.valueOrNull();
            const bool data = !value.isLoading() && !value.hasError() && stored;
            const UserSession* s = data && stored->has_value() ? &**stored : nullptr;
            signedIn_ = s != nullptr;
            displayName_ = s ? s->profile.displayName : QString();
            email_ = s ? s->profile.email : QString();
            plan_ = s ? s->profile.plan : QString();
            emit changed();
        },
        true);
}

QString AccountModel::initials() const { return initialsOf(displayName_); }

void AccountModel::signOut() {
    if (!started()) return;
    auto actions = container().read(authActionsProvider);
    [](std::shared_ptr<AuthActions> a) -> QCoro::Task<> {
        try {
            co_await a->signOut();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("[Account] sign-out failed: ") + QString::fromUtf8(e.what()));
        }
    }(actions);
}

}  // namespace ostrel
