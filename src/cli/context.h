#pragma once

// What the commands share: the hub's services for one call, the failure that
// ends a call, the output helpers, and the commands themselves (one group a
// file: apps, projects, account). Included by the command line's files only.

#include <string>

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "cli/commands.h"
#include "core/catalog/catalog.h"
#include "core/platform/os.h"
#include "core/providers/provider_container.h"
#include "core/updates/apps_on_disk.h"
#include "core/updates/pending_updates.h"
#include "hub/hub_services.h"

namespace ostrel::cli {

class InterruptWatch;

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text);

// What the catalog, the server, the session and the project files say is shown
// on a terminal without its control characters: a title must not be able to
// recolour, clear or retitle the user's terminal. JSON output keeps them,
// escaped by the JSON writer.
QString shown(const QString& outside);

// What every command works with: the services of the hub, opened lazily.
class CommandContext {
public:
    explicit CommandContext(const Invocation& call) : call_(call) {}

    QCoro::Task<> open();

    HubServices& services() { return services_; }
    ProviderContainer& container() { return *container_; }
    const Invocation& call() const { return call_; }
    OsFamily os() { return container_->read(currentOsProvider); }

    QCoro::Task<Catalog> catalog();

private:
    const Invocation& call_;
    HubServices services_;
    std::shared_ptr<ProviderContainer> container_;
};

class Failure : public std::runtime_error {
public:
    Failure(int code, QString message) : std::runtime_error("cli failure"), code_(code), message_(std::move(message)) {}
    int code() const { return code_; }
    const QString& message() const { return message_; }

private:
    int code_;
    QString message_;
};

// The catalog's app with this id, or a Failure that says there is none.
const AppEntry& findApp(const Catalog& catalog, const QString& id);
// The app's release for this system, or a Failure that says there is none.
PlatformRelease releaseHere(const AppEntry& app, OsFamily os);
// Rows of cells, each column as wide as its widest cell; the cells are outside text.
QString table(QList<QStringList> rows);
QCoro::Task<QList<PendingUpdate>> pendingUpdates(CommandContext& s, Catalog catalog);
QCoro::Task<QList<AppOnDisk>> appsHere(CommandContext& s, Catalog catalog);
void printJson(const Json& document);

// The commands (app_commands.cpp, project_commands.cpp, account_commands.cpp, artefact_commands.cpp).
QCoro::Task<int> status(CommandContext& s);
QCoro::Task<int> apps(CommandContext& s);
QCoro::Task<int> install(CommandContext& s, InterruptWatch& interrupts);
QCoro::Task<int> update(CommandContext& s, InterruptWatch& interrupts);
QCoro::Task<int> launch(CommandContext& s);
QCoro::Task<int> verify(CommandContext& s, InterruptWatch& interrupts);
QCoro::Task<int> remove(CommandContext& s);
QCoro::Task<int> rollback(CommandContext& s);
QCoro::Task<int> projects(CommandContext& s);
QCoro::Task<int> openProject(CommandContext& s);
QCoro::Task<int> signIn(CommandContext& s);
QCoro::Task<int> signOut(CommandContext& s);
QCoro::Task<int> blockMap(CommandContext& s);  // artefact_commands.cpp

}  // namespace ostrel::cli
