#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/provider_scope.h"
#include "core/providers/provider_container.h"

namespace ostrel {

enum class ShellTab { discover, projects, library, settings };

// The selected sidebar tab; every start begins on Discover.
extern const StateProvider<ShellTab> selectedTabProvider;

// The main frame's sidebar: selected tab, profile chip, system row.
class ShellModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedTab READ selectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY profileChanged)
    Q_PROPERTY(QString email READ email NOTIFY profileChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY profileChanged)
    Q_PROPERTY(QString osLabel READ osLabel NOTIFY osChanged)
    Q_PROPERTY(QString osIcon READ osIcon NOTIFY osChanged)
    Q_PROPERTY(int libraryBadge READ libraryBadge NOTIFY libraryBadgeChanged)
public:
    using ViewModel::ViewModel;

    int selectedTab() const { return static_cast<int>(tab_); }
    bool hasProfile() const { return hasProfile_; }
    QString displayName() const { return displayName_; }
    QString email() const { return email_; }
    QString initials() const { return initialsOf(displayName_); }
    QString osLabel() const { return osLabel_; }
    QString osIcon() const { return osIcon_; }
    int libraryBadge() const { return libraryBadge_; }

    Q_INVOKABLE void select(int tab);

    // "?" for a blank name; the first grapheme of one word; of the first and the last of several.
    static QString initialsOf(const QString& displayName);

signals:
    void selectedTabChanged();
    void profileChanged();
    void libraryBadgeChanged();
    void osChanged();

protected:
    void start() override;

private:
    ProviderSubscription tabSubscription_, sessionSubscription_;
    ShellTab tab_ = ShellTab::discover;
    bool hasProfile_ = false;
    QString displayName_, email_, osLabel_, osIcon_;
    int libraryBadge_ = 0;
};

}  // namespace ostrel
