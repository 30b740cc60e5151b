#include "commands.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "cli/terminal.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/byte_format.h"
#include "core/common/control_text.h"
#include "core/common/log.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/launcher/url_opener.h"
#include "core/platform/os.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/projects.h"
#include "core/updates/apps_on_disk.h"
#include "core/updates/pending_updates.h"
#include "platform/hub_services.h"

namespace ostrel::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

// What the catalog, the server, the session and the project files say is shown
// on a terminal without its control characters: a title must not be able to
// recolour, clear or retitle the user's terminal. JSON output keeps them,
// escaped by the JSON writer.
QString shown(const QString& outside) { return stripControls(outside); }

const QString kGeneralHelp = QStringLiteral(
    "Ostrel у терміналі: застосунки студії, проєкти й акаунт — той самий акаунт, ті самі записи й завантаження, що й у вікні.\n"
    "\n"
    "Використання: ostrel КОМАНДА [ПАРАМЕТРИ]\n"
    "\n"
    "Команди:\n"
    "  status               хто ввійшов, встановлені застосунки, доступні оновлення\n"
    "  apps                 каталог для цієї системи\n"
    "  install ID…          встановити застосунки\n"
    "  update ID… | --all   оновити вказані застосунки або всі\n"
    "  launch ID            запустити застосунок\n"
    "  remove ID            видалити застосунок\n"
    "  projects             проєкти, спершу найновіші\n"
    "  open PROJECT-ID      відкрити проєкт у його застосунку\n"
    "  sign-in [EMAIL]      увійти (нова адреса — новий акаунт)\n"
    "  sign-out             вийти з акаунта в усіх застосунках\n"
    "\n"
    "Параметри:\n"
    "  --json               вивід у JSON (status, apps, projects)\n"
    "  --verbose            діагностичні рядки у stderr\n"
    "  -h, --help           довідка (ostrel КОМАНДА --help — про команду)\n"
    "\n"
    "Коди виходу: 0 виконано, 1 помилка, 2 неправильний виклик, 3 вхід не виконано, 4 скасовано.\n");

struct CommandRule {
    QString name;
    QString usage;
    QString help;
    int minArgs;
    int maxArgs;  // -1: any number
    QStringList flags;
    bool needsSession;
};

const std::vector<CommandRule>& commands() {
    static const std::vector<CommandRule> all{
        {"status", "ostrel status [--json]",
         "Хто ввійшов (імʼя, email, план), встановлені застосунки з записаною й каталоговою версією, доступні "
         "оновлення.",
         0, 0, {"--json"}, true},
        {"apps", "ostrel apps [--json]",
         "Каталог для цієї системи: ідентифікатор, назва, версія, розмір, чи встановлено.", 0, 0, {"--json"}, true},
        {"install", "ostrel install ID…",
         "Завантажує застосунки, перевіряє їхню контрольну суму SHA-256, встановлює, записує й запускає. Ctrl+C "
         "скасовує завантаження, не лишаючи файлів.",
         1, -1, {}, true},
        {"update", "ostrel update ID… | ostrel update --all",
         "Оновлює вказані застосунки або всі, для яких є оновлення. Ctrl+C скасовує поточне завантаження.", 0, -1,
         {"--all"}, true},
        {"launch", "ostrel launch ID", "Запускає встановлений застосунок.", 1, 1, {}, true},
        {"remove", "ostrel remove ID", "Видаляє застосунок з диска і з записів Ostrel.", 1, 1, {}, true},
        {"projects", "ostrel projects [--json]", "Проєкти з усіх застосунків студії, спершу найновіші.", 0, 0,
         {"--json"}, true},
        {"open", "ostrel open PROJECT-ID",
         "Відкриває проєкт у його застосунку: за посиланням застосунку, а без нього — запуском застосунку.", 1, 1, {},
         true},
        {"sign-in", "ostrel sign-in [EMAIL] [--password-stdin]",
         "Вхід в Ostrel ID; невідома адреса одразу отримує новий акаунт. Пароль питається без відлуння або "
         "читається одним рядком зі стандартного входу з --password-stdin.",
         0, 1, {"--password-stdin"}, false},
        {"sign-out", "ostrel sign-out", "Вихід з акаунта — в Ostrel і в усіх застосунках студії.", 0, 0, {}, false},
    };
    return all;
}

QString commandHelp(const CommandRule& rule) {
    return QStringLiteral("Використання: %1\n\n%2\n").arg(rule.usage, rule.help);
}

// What every command works with: the services of the hub, opened lazily.
class Session {
public:
    explicit Session(const Invocation& call) : call_(call) {}

    QCoro::Task<> open() {
        std::shared_ptr<PreferenceStore> preferences = co_await SettingsPreferenceStore::open();
        services_ = co_await openHubServices(preferences);
        container_ = std::make_shared<ProviderContainer>(services_.overrides());
    }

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

QCoro::Task<Catalog> Session::catalog() {
    try {
        co_return co_await container_->future(catalogProvider);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[Catalog] ") + QString::fromUtf8(e.what()));
        throw Failure(kFailed, QStringLiteral("Каталог порожній або недоступний"));
    }
}

const AppEntry& findApp(const Catalog& catalog, const QString& id) {
    for (const AppEntry& app : catalog.apps)
        if (app.id == id) return app;
    throw Failure(kFailed, QStringLiteral("Застосунку «%1» немає в каталозі.").arg(shown(id)));
}

PlatformRelease releaseHere(const AppEntry& app, OsFamily os) {
    std::optional<PlatformRelease> release = app.releaseFor(os);
    if (!release)
        throw Failure(kFailed, shown(app.name) + QStringLiteral(": десктопна збірка під твою ОС поки недоступна. Можна "
                                                         "відкрити у браузері."));
    return *release;
}

QString padded(const QString& text, int width) { return text.leftJustified(width, QLatin1Char(' ')); }

// Rows of cells, each column as wide as its widest cell; the cells are outside text.
QString table(QList<QStringList> rows) {
    for (QStringList& row : rows)
        for (QString& cell : row) cell = shown(cell);
    std::vector<int> widths;
    for (const QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i) {
            if (static_cast<int>(widths.size()) <= i) widths.push_back(0);
            widths[i] = std::max<int>(widths[i], static_cast<int>(row[i].size()));
        }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) line += padded(row[i], widths[i] + 2);
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QCoro::Task<QList<PendingUpdate>> pendingUpdates(Session& s, Catalog catalog) {
    co_return co_await findPendingUpdates(std::move(catalog), s.os(), s.container().read(appLauncherProvider),
                                          s.services().installedApps);
}

QCoro::Task<QList<AppOnDisk>> appsHere(Session& s, Catalog catalog) {
    co_return co_await appsOnDisk(std::move(catalog), s.os(), s.container().read(appLauncherProvider),
                                  s.services().installedApps->readAll());
}

void printJson(const Json& document) { out(QString::fromStdString(document.dump(2)) + QLatin1Char('\n')); }

// --- status, apps, projects ----------------------------------------------------

QCoro::Task<int> status(Session& s) {
    const std::optional<UserSession> user = s.services().sessionStore->readNow();
    const Catalog catalog = co_await s.catalog();
    const QList<AppOnDisk> here = co_await appsHere(s, catalog);
    const QList<PendingUpdate> updates = co_await pendingUpdates(s, catalog);

    Json installed = Json::array();
    QList<QStringList> rows;
    for (const AppOnDisk& a : here) {
        if (!a.onDisk) continue;
        const bool hasUpdate =
            std::any_of(updates.begin(), updates.end(), [&](const PendingUpdate& u) { return u.app.id == a.app.id; });
        installed.push_back({{"id", utf8(a.app.id)},
                             {"name", utf8(a.app.name)},
                             {"installedVersion", a.recorded ? Json(utf8(*a.recorded)) : Json(nullptr)},
                             {"catalogVersion", utf8(a.release.version)},
                             {"updateAvailable", hasUpdate}});
        rows.append({a.app.id, a.app.name, a.recorded ? QStringLiteral("v") + *a.recorded : QStringLiteral("—"),
                     QStringLiteral("каталог v") + a.release.version,
                     hasUpdate ? QStringLiteral("оновлення доступне") : QString()});
    }

    if (s.call().json) {
        Json document{{"signedIn", user.has_value()}};
        document["user"] = user ? Json{{"name", utf8(user->profile.displayName)},
                                       {"email", utf8(user->profile.email)},
                                       {"plan", utf8(user->profile.plan)}}
                                : Json(nullptr);
        document["installed"] = installed;
        Json pending = Json::array();
        for (const PendingUpdate& u : updates)
            pending.push_back({{"id", utf8(u.app.id)},
                               {"name", utf8(u.app.name)},
                               {"from", utf8(u.installedVersion)},
                               {"to", utf8(u.release.version)}});
        document["updates"] = pending;
        printJson(document);
    } else {
        out(user ? QStringLiteral("Акаунт: %1 <%2> · план %3\n")
                       .arg(shown(user->profile.displayName), shown(user->profile.email), shown(user->profile.plan))
                 : QStringLiteral("Вхід не виконано.\n"));
        out(rows.isEmpty() ? QStringLiteral("Встановлених застосунків немає.\n")
                           : QStringLiteral("\nВстановлено:\n") + table(rows));
        if (!updates.isEmpty()) {
            out(QStringLiteral("\nДоступні оновлення (%1):\n").arg(updates.size()));
            for (const PendingUpdate& u : updates)
                out(QStringLiteral("  %1  v%2 → v%3\n")
                        .arg(shown(u.app.name), shown(u.installedVersion), shown(u.release.version)));
        }
    }
    co_return user ? kDone : kNotSignedIn;
}

QCoro::Task<int> apps(Session& s) {
    const Catalog catalog = co_await s.catalog();
    const QList<AppOnDisk> here = co_await appsHere(s, catalog);
    Json list = Json::array();
    QList<QStringList> rows;
    for (const AppOnDisk& a : here) {
        const std::optional<QString> recorded = a.onDisk ? a.recorded : std::nullopt;
        list.push_back({{"id", utf8(a.app.id)},
                        {"name", utf8(a.app.name)},
                        {"version", utf8(a.release.version)},
                        {"sizeBytes", a.release.sizeBytes},
                        {"installed", a.onDisk},
                        {"installedVersion", recorded ? Json(utf8(*recorded)) : Json(nullptr)}});
        rows.append({a.app.id, a.app.name, QStringLiteral("v") + a.release.version,
                     a.release.sizeBytes > 0 ? formatBytes(static_cast<double>(a.release.sizeBytes)) : QStringLiteral("—"),
                     a.onDisk ? QStringLiteral("встановлено") + (recorded ? QStringLiteral(" · v") + *recorded : QString())
                              : QString()});
    }
    if (s.call().json) printJson(list);
    else out(rows.isEmpty() ? QStringLiteral("Для цієї системи в каталозі нічого немає.\n") : table(rows));
    co_return kDone;
}

QCoro::Task<int> projects(Session& s) {
    const QList<ProjectEntry> list = co_await ProjectsRepository(s.services().shared).readAll();
    if (s.call().json) {
        Json array = Json::array();
        for (const ProjectEntry& p : list)
            array.push_back({{"id", utf8(p.id)},
                             {"app", utf8(p.appId)},
                             {"title", utf8(p.title)},
                             {"kind", utf8(p.kind)},
                             {"subtitle", p.subtitle ? Json(utf8(*p.subtitle)) : Json(nullptr)},
                             {"wordCount", p.wordCount},
                             {"lastOpenedAt", p.lastOpenedAt.toUtc().toIso8601()}});
        printJson(array);
        co_return kDone;
    }
    if (list.isEmpty()) {
        out(QStringLiteral("Проєктів поки немає.\n"));
        co_return kDone;
    }
    QList<QStringList> rows;
    for (const ProjectEntry& p : list)
        rows.append({p.id, p.title, p.appId, p.kind,
                     p.wordCount > 0 ? QString::number(p.wordCount) + QStringLiteral(" слів") : QString(),
                     QString::fromStdString(p.lastOpenedAt.toLocal().toIso8601()).left(16).replace(QLatin1Char('T'), QLatin1Char(' '))});
    out(table(rows));
    co_return kDone;
}

QCoro::Task<int> openProjectCommand(Session& s) {
    const QString id = s.call().arguments.value(0);
    const QList<ProjectEntry> list = co_await ProjectsRepository(s.services().shared).readAll();
    // Newest first: the first with this id is the one last opened.
    const auto it = std::find_if(list.begin(), list.end(), [&](const ProjectEntry& p) { return p.id == id; });
    if (it == list.end()) throw Failure(kFailed, QStringLiteral("Проєкту «%1» немає.").arg(shown(id)));
    std::optional<PlatformRelease> release;
    bool listed = false;
    const Catalog catalog = co_await s.catalog();
    for (const AppEntry& app : catalog.apps) {
        if (app.id != it->appId) continue;
        listed = true;
        release = app.releaseFor(s.os());
    }
    co_await openProject(*it, listed, release, s.container().read(urlOpenerProvider),
                         s.container().read(appLauncherProvider));
    out(QStringLiteral("Відкриваю «%1»…\n").arg(shown(it->title)));
    co_return kDone;
}

// --- install, update, launch, remove -------------------------------------------

// One run of the app's install controller, drawn as it goes.
QCoro::Task<int> runInstall(Session& s, InterruptWatch& interrupts, AppEntry app) {
    const PlatformRelease release = releaseHere(app, s.os());
    ProgressLine progress(shown(app.name + QStringLiteral(" v") + release.version));
    std::optional<InstallState> outcome;
    bool installed = false;
    ProviderSubscription watch = s.container().listen(
        installControllerProvider(app), [&](const InstallState& state) {
            if (std::holds_alternative<InstallSuccess>(state)) installed = true;
            if (const auto* d = std::get_if<InstallDownloading>(&state)) {
                progress.downloading(d->progress.received, d->progress.total, d->progress.bytesPerSecond,
                                     d->progress.retrying);
            } else if (const auto* i = std::get_if<InstallInstalling>(&state)) {
                progress.status(shown(i->message));
            } else if (!std::holds_alternative<InstallIdle>(state)) {
                outcome = state;
            }
        });
    InstallController& controller = s.container().notifier(installControllerProvider(app));
    std::weak_ptr<InstallController> weak = controller.shared_from_this();
    interrupts.setHandler([weak] {
        if (auto c = weak.lock()) c->cancel();
    });
    co_await controller.startInstall();
    interrupts.setHandler({});
    progress.finish();

    if (!outcome) co_return kFailed;
    if (std::holds_alternative<InstallSuccess>(*outcome)) {
        progress.status(QStringLiteral("Встановлено успішно."));
        co_return kDone;
    }
    if (const auto* handedOff = std::get_if<InstallHandedOff>(&*outcome)) {
        progress.status(shown(handedOff->message));
        co_return kDone;
    }
    const auto& failure = std::get<InstallFailure>(*outcome);
    err(shown(app.name + QStringLiteral(": ") + failure.message) + QLatin1Char('\n'));
    if (!failure.detail.isEmpty() && !failure.message.contains(failure.detail))
        err(QStringLiteral("Деталі: ") + shown(failure.detail) + QLatin1Char('\n'));
    if (installed) co_return kInstalledNotStarted;
    co_return interrupts.interrupted() ? kCancelled : kFailed;
}

// Runs each app in turn; the worst result wins, and a cancellation ends the rest.
QCoro::Task<int> runAll(Session& s, InterruptWatch& interrupts, QList<AppEntry> targets) {
    int result = kDone;
    for (const AppEntry& app : targets) {
        const int one = co_await runInstall(s, interrupts, app);
        if (one == kCancelled) co_return kCancelled;
        result = std::max(result, one);
    }
    co_return result;
}

QCoro::Task<int> install(Session& s, InterruptWatch& interrupts) {
    const Catalog catalog = co_await s.catalog();
    const auto launcher = s.container().read(appLauncherProvider);
    const InstalledApps records = s.services().installedApps->readAll();
    QList<AppEntry> targets;
    int result = kDone;
    for (const QString& id : s.call().arguments) {
        try {
            const AppEntry& app = findApp(catalog, id);
            const PlatformRelease release = releaseHere(app, s.os());
            const InstalledRecord* record = records.find(app.id);
            if (record && co_await launcher->isInstalled(release)) {
                out(QStringLiteral("%1 v%2 уже встановлено.\n").arg(shown(app.name), shown(record->version)));
                continue;
            }
            targets.append(app);
        } catch (const Failure& f) {
            err(f.message() + QLatin1Char('\n'));
            result = kFailed;
        }
    }
    co_return std::max(result, co_await runAll(s, interrupts, targets));
}

QCoro::Task<int> update(Session& s, InterruptWatch& interrupts) {
    const bool all = s.call().flags.contains(QStringLiteral("--all"));
    const Catalog catalog = co_await s.catalog();
    const QList<PendingUpdate> updates = co_await pendingUpdates(s, catalog);
    QList<AppEntry> targets;
    int result = kDone;
    if (all) {
        for (const PendingUpdate& u : updates) targets.append(u.app);
        if (targets.isEmpty()) out(QStringLiteral("Оновлень немає.\n"));
    } else {
        const auto launcher = s.container().read(appLauncherProvider);
        const InstalledApps records = s.services().installedApps->readAll();
        for (const QString& id : s.call().arguments) {
            try {
                const AppEntry& app = findApp(catalog, id);
                const auto pending =
                    std::find_if(updates.begin(), updates.end(), [&](const PendingUpdate& u) { return u.app.id == id; });
                if (pending != updates.end()) {
                    targets.append(app);
                } else if (const InstalledRecord* r = records.find(id);
                           r && co_await launcher->isInstalled(releaseHere(app, s.os()))) {
                    out(QStringLiteral("%1 v%2 — найновіша версія.\n").arg(shown(app.name), shown(r->version)));
                } else {
                    throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
                }
            } catch (const Failure& f) {
                err(f.message() + QLatin1Char('\n'));
                result = kFailed;
            }
        }
    }
    co_return std::max(result, co_await runAll(s, interrupts, targets));
}

QCoro::Task<int> launch(Session& s) {
    const Catalog catalog = co_await s.catalog();
    const AppEntry& app = findApp(catalog, s.call().arguments.value(0));
    const PlatformRelease release = releaseHere(app, s.os());
    const auto launcher = s.container().read(appLauncherProvider);
    if (!co_await launcher->isInstalled(release))
        throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
    out(QStringLiteral("Запускаю %1…\n").arg(shown(app.name)));
    try {
        co_await launcher->launch(release);
    } catch (const EarlyExitError& e) {
        throw Failure(kFailed, shown(e.messageFor(app.name)));
    }
    co_return kDone;
}

QCoro::Task<int> remove(Session& s) {
    const Catalog catalog = co_await s.catalog();
    const AppEntry app = findApp(catalog, s.call().arguments.value(0));
    const PlatformRelease release = releaseHere(app, s.os());
    const bool onDisk = co_await s.container().read(appLauncherProvider)->isInstalled(release);
    if (!onDisk && !s.services().installedApps->readAll().find(app.id))
        throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
    InstallController& controller = s.container().notifier(installControllerProvider(app));
    ProviderSubscription keep = s.container().listen(installControllerProvider(app), [](const InstallState&) {});
    co_await controller.uninstall();
    if (co_await s.container().read(appLauncherProvider)->isInstalled(release))
        throw Failure(kFailed,
                      QStringLiteral("Не вдалося видалити %1: %2").arg(shown(app.name), shown(release.installedAppPath)));
    out(QStringLiteral("%1 видалено.\n").arg(shown(app.name)));
    co_return kDone;
}

// --- account ---------------------------------------------------------------------

QCoro::Task<int> signIn(Session& s) {
    QString email = s.call().arguments.value(0).trimmed();
    const bool fromStdin = s.call().flags.contains(QStringLiteral("--password-stdin"));
    if (email.isEmpty()) {
        if (fromStdin || !isTerminal(0))
            throw Failure(kUsage, QStringLiteral("Вкажи email: ostrel sign-in EMAIL --password-stdin"));
        err(QStringLiteral("Email: "));
        email = readLine().value_or(QString()).trimmed();
    }
    if (email.isEmpty()) throw Failure(kUsage, QStringLiteral("Введи коректний email"));
    std::optional<QString> password = fromStdin ? readLine() : askSecret(QStringLiteral("Пароль: "));
    if (!password) {
        throw Failure(kUsage, fromStdin || isTerminal(0)
                                  ? QStringLiteral("Пароль не введено.")
                                  : QStringLiteral("Пароль читається з термінала або, з --password-stdin, зі "
                                                   "стандартного входу."));
    }
    try {
        const UserSession session = co_await s.services().auth->signIn(email, *password);
        out(QStringLiteral("Вхід виконано: %1 <%2> · план %3\n")
                .arg(shown(session.profile.displayName), shown(session.profile.email), shown(session.profile.plan)));
        co_return kDone;
    } catch (const AuthException& e) {
        throw Failure(kFailed, shown(e.message()));
    }
}

QCoro::Task<int> signOut(Session& s) {
    co_await s.services().auth->signOut();
    out(QStringLiteral("Вихід виконано.\n"));
    co_return kDone;
}

QCoro::Task<int> dispatch(Session& s, InterruptWatch& interrupts) {
    const QString& name = s.call().command;
    if (name == "status") co_return co_await status(s);
    if (name == "apps") co_return co_await apps(s);
    if (name == "install") co_return co_await install(s, interrupts);
    if (name == "update") co_return co_await update(s, interrupts);
    if (name == "launch") co_return co_await launch(s);
    if (name == "remove") co_return co_await remove(s);
    if (name == "projects") co_return co_await projects(s);
    if (name == "open") co_return co_await openProjectCommand(s);
    if (name == "sign-in") co_return co_await signIn(s);
    co_return co_await signOut(s);
}

}  // namespace

std::variant<Invocation, Usage> parse(const QStringList& arguments) {
    Invocation call;
    QStringList rest = arguments.mid(1);
    bool help = false;
    QStringList flags;
    QStringList positional;
    for (const QString& a : rest) {
        if (a == "-h" || a == "--help") help = true;
        else if (a == "--verbose") call.verbose = true;
        else if (a.startsWith(QLatin1String("--"))) flags << a;
        else if (call.command.isEmpty()) call.command = a;
        else positional << a;
    }
    if (call.command == "help") {
        call.command = positional.value(0);
        positional.clear();
        help = true;
    }
    if (call.command.isEmpty()) return Usage{help ? kDone : kUsage, kGeneralHelp};
    const auto rule = std::find_if(commands().begin(), commands().end(),
                                   [&](const CommandRule& c) { return c.name == call.command; });
    if (rule == commands().end())
        return Usage{kUsage, QStringLiteral("Невідома команда «%1».\n\n").arg(call.command) + kGeneralHelp};
    if (help) return Usage{kDone, commandHelp(*rule)};
    for (const QString& f : flags) {
        if (!rule->flags.contains(f))
            return Usage{kUsage, QStringLiteral("Команда %1 не знає параметра %2.\n\n").arg(rule->name, f) +
                                     commandHelp(*rule)};
    }
    if (positional.size() < rule->minArgs || (rule->maxArgs >= 0 && positional.size() > rule->maxArgs))
        return Usage{kUsage, commandHelp(*rule)};
    if (rule->name == "update" && flags.contains(QStringLiteral("--all")) == !positional.isEmpty())
        return Usage{kUsage, QStringLiteral("Вкажи застосунки або --all.\n\n") + commandHelp(*rule)};
    call.flags = flags;
    call.arguments = positional;
    call.json = flags.contains(QStringLiteral("--json"));
    call.needsSession = rule->needsSession;
    return call;
}

QCoro::Task<int> run(Invocation call) {
    Session session(call);
    InterruptWatch interrupts(kCancelled);
    try {
        co_await session.open();
        if (call.needsSession && !session.services().sessionStore->readNow()) {
            // status still says so in its own form, for scripts that ask.
            if (call.command != "status")
                throw Failure(kNotSignedIn,
                              QStringLiteral("Вхід не виконано. Увійди: ostrel sign-in EMAIL"));
        }
        co_return co_await dispatch(session, interrupts);
    } catch (const Failure& f) {
        err(f.message() + QLatin1Char('\n'));
        co_return f.code();
    } catch (const DamagedRecordError& e) {
        err(DamagedRecordError::message() + QStringLiteral("\nДеталі: ") + shown(e.reason()) + QLatin1Char('\n'));
        co_return kFailed;
    } catch (const std::exception& e) {
        err(QStringLiteral("Несподівана помилка: ") + shown(QString::fromUtf8(e.what())) + QLatin1Char('\n'));
        co_return kFailed;
    }
}

}  // namespace ostrel::cli
