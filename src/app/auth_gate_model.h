#pragma once

#include <QtQml/qqmlregistration.h>

#include "ui/provider_scope.h"

namespace ostrel {

// Chooses what the window shows from the shared session: the splash until the
// session file was first read, the sign-in screen without a valid session (or
// when the session stream failed), the main frame with one.
class AuthGateModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(View view READ view NOTIFY viewChanged)
public:
    enum class View { Splash, SignIn, Main };
    Q_ENUM(View)

    using ViewModel::ViewModel;
    View view() const { return view_; }

signals:
    void viewChanged();

protected:
    void start() override;

private:
    View view_ = View::Splash;
    ProviderSubscription subscription_;
};

}  // namespace ostrel
