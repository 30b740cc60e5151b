#include "auth_gate_model.h"

#include "core/auth/session_store.h"

namespace ostrel {

void AuthGateModel::start() {
    subscription_ = container().listen(
        sessionProvider,
        [this](const AsyncValue<std::optional<UserSession>>& session) {
            const View next = session.when([] { return View::Splash; },
                                           [](const std::optional<UserSession>& s) { return s ? View::Main : View::SignIn; },
                                           [](const std::exception_ptr&) { return View::SignIn; });
            if (next == view_) return;  // a new session within the same view changes nothing
            view_ = next;
            emit viewChanged();
        },
        true);
}

}  // namespace ostrel
