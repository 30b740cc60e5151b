#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/tabs.h"
#include "core/providers/provider_container.h"
#include "ui/provider_scope.h"
#include "ui/variant_list_model.h"

namespace ostrel {

// The main frame's sidebar: its tabs, the selected one, the system row.
class ShellModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedTab READ selectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(ostrel::VariantListModel* tabs READ tabs CONSTANT)
    Q_PROPERTY(QString osLabel READ osLabel NOTIFY osChanged)
    Q_PROPERTY(QString osIcon READ osIcon NOTIFY osChanged)
public:
    explicit ShellModel(QObject* parent = nullptr);

    int selectedTab() const { return static_cast<int>(tab_); }
    // The sidebar items in tab order: label, icon, badge count.
    VariantListModel* tabs() { return &tabs_; }
    QString osLabel() const { return osLabel_; }
    QString osIcon() const { return osIcon_; }

    Q_INVOKABLE void select(int tab);
    // The profile chip's way to the account: the Settings tab.
    Q_INVOKABLE void openSettings() { select(static_cast<int>(ShellTab::settings)); }
    // The count shown on the Library item: the pending updates.
    void setLibraryBadge(int count);

signals:
    void selectedTabChanged();
    void osChanged();

protected:
    void start() override;

private:
    void showTabs();

    ProviderSubscription tabSubscription_;
    ProviderSubscription badgeSubscription_;
    ShellTab tab_ = ShellTab::discover;
    QString osLabel_, osIcon_;
    int libraryBadge_ = 0;
    VariantListModel tabs_;
};

}  // namespace ostrel
