#pragma once

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

class AuthRepository;
class InstalledAppsStore;
class PreferenceStore;
class SessionStore;
class SharedStore;

// The names under which the system keeps this hub's settings and data; every
// program of the hub (the window, the command line) sets the same ones, so they
// share one preference store, one downloads folder and one keyring entry.
void useHubIdentity();

// The services every program of the hub builds the same way over the user's
// preferences: the installed-apps record, the shared folder, the session file,
// the account client with the credential store.
struct HubServices {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<InstalledAppsStore> installedApps;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<SessionStore> sessionStore;
    std::shared_ptr<AuthRepository> auth;

    // Their providers, and the stored choices read through the preferences.
    std::vector<Override> overrides() const;
};

QCoro::Task<HubServices> openHubServices(std::shared_ptr<PreferenceStore> preferences);

}  // namespace ostrel
