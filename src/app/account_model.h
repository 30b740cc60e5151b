#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/provider_scope.h"

namespace ostrel {

// The signed-in account for the views: name, e-mail, plan, initials, and sign-out.
// Only the data branch with a session counts; loading and errors show no account.
class AccountModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString plan READ plan NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
public:
    using ViewModel::ViewModel;

    bool signedIn() const { return signedIn_; }
    QString displayName() const { return displayName_; }
    QString email() const { return email_; }
    QString plan() const { return plan_; }
    QString initials() const;

    Q_INVOKABLE void signOut();

signals:
    void changed();

protected:
    void start() override;

private:
    ProviderSubscription subscription_;
    bool signedIn_ = false;
    QString displayName_, email_, plan_;
};

}  // namespace ostrel
