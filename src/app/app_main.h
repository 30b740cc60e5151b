#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "app/native_services.h"

namespace ostrel {

class ProviderContainer;
class ServiceRegistry;

// Registers the app's own halves of three services (application
// support folder, preference store, URL opener), each guarded on its own.
void registerAppSideServices(ServiceRegistry& registry);

// The entry routine: window, preferences, installed-apps store, shared folder, account client,
// deep links, then the root container and the view tree. Completes when the
// view tree has started; returns the root container.
QCoro::Task<std::shared_ptr<ProviderContainer>> appMain(std::shared_ptr<NativeServices> native);

}  // namespace ostrel
