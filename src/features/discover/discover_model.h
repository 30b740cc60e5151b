#pragma once

#include <unordered_map>

#include <optional>
#include <vector>

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "ui/provider_scope.h"
#include "ui/view_state.h"
#include "ui/variant_list_model.h"

namespace ostrel {

// What a card knows of its app's installation (the install controller's idle state).
struct CardInstallState {
    bool idle = true;
    bool installed = false;
    bool updateAvailable = false;
};

struct Pill {
    QString text;
    bool highlighted = false;
};

// The Discover screen: the catalog's branch, the hero lines, the app cards and
// the announced apps.
class DiscoverModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ostrel::view::State state READ state NOTIFY changed)
    // The error stays on screen while a new attempt runs; this says one does.
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(QString heroEyebrow READ heroEyebrow NOTIFY changed)
    Q_PROPERTY(QString heroTitle READ heroTitle NOTIFY changed)
    Q_PROPERTY(QString heroBody READ heroBody CONSTANT)
    Q_PROPERTY(QString upcomingHeading READ upcomingHeading NOTIFY changed)
    // Empty when the catalog came from the network.
    Q_PROPERTY(QString originLine READ originLine NOTIFY changed)
    Q_PROPERTY(ostrel::VariantListModel* apps READ apps CONSTANT)
    Q_PROPERTY(ostrel::VariantListModel* upcoming READ upcoming CONSTANT)
public:
    using State = view::State;

    explicit DiscoverModel(QObject* parent = nullptr);

    State state() const { return state_; }
    bool retrying() const { return retrying_; }
    QString heroEyebrow() const { return heroEyebrow_; }
    QString heroTitle() const { return heroTitle_; }
    static QString heroBody();
    QString upcomingHeading() const { return upcomingHeading_; }
    VariantListModel* apps() { return &apps_; }
    VariantListModel* upcoming() { return &upcoming_; }

    // Loads the catalog again ("Спробувати ще").
    QString originLine() const { return originLine_; }
    Q_INVOKABLE void retry();
    // A card came into sight or left it: only cards in sight follow their
    // app's install state (a catalog of a thousand apps keeps a handful live).
    // cardShown answers a token that cardHidden must bring back, so a card
    // destroyed late cannot end the watch of the card that replaced it.
    Q_INVOKABLE int cardShown(int row);
    Q_INVOKABLE void cardHidden(int row, int token);

    // "ЗАСТОСУНОК" / "ЗАСТОСУНКИ" / "ЗАСТОСУНКІВ" for n apps.
    static QString appsNoun(int64_t n);
    static QString eyebrow(int64_t apps, const QString& osLabel);
    // The card's status pill, or nothing.
    static std::optional<Pill> pillFor(const AppEntry& app, OsFamily os, const QString& osLabel,
                                       const std::optional<CardInstallState>& install);

signals:
    void changed();

protected:
    void start() override;

private:
    void show(const Catalog& catalog);

    State state_ = State::Loading;
    bool retrying_ = false;
    QString heroEyebrow_, heroTitle_, upcomingHeading_;
    VariantListModel apps_;
    VariantListModel upcoming_;
    ProviderSubscription subscription_;
    struct CardWatch {
        int token;
        ProviderSubscription subscription;
    };
    std::unordered_map<int, CardWatch> controllerSubscriptions_;
    int nextToken_ = 0;
    QList<AppEntry> shownApps_;
    OsFamily os_{};
    QString osLabel_;
    QString originLine_;
};

}  // namespace ostrel
