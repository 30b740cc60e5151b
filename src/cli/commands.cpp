#include "commands.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cli/context.h"
#include "cli/terminal.h"
#include "core/auth/session_store.h"
#include "core/common/wording.h"
#include "core/storage/installed_apps_store.h"

namespace ostrel::cli {

namespace {

// One command: how it is called, what it does, what it accepts, and what runs it.
struct CommandRule {
    QString name;
    QString synopsis;  // its line in the general help, without the name
    QString summary;   // the rest of that line
    QString usage;
    QString help;
    int minArgs;
    int maxArgs;  // -1: any number
    QStringList flags;
    bool needsSession;
    std::function<QCoro::Task<int>(CommandContext&, InterruptWatch&)> run;
};

// A command that cannot be interrupted midway.
template <QCoro::Task<int> (*command)(CommandContext&)>
QCoro::Task<int> uninterruptible(CommandContext& s, InterruptWatch&) {
    co_return co_await command(s);
}

const std::vector<CommandRule>& commands() {
    static const std::vector<CommandRule> all{
        {"status", "", "хто ввійшов, встановлені застосунки, доступні оновлення", "ostrel status [--json]",
         "Хто ввійшов (імʼя, email, план), встановлені застосунки з записаною й каталоговою версією, доступні "
         "оновлення.",
         0, 0, {"--json"}, true, uninterruptible<status>},
        {"apps", "", "каталог для цієї системи", "ostrel apps [--json]",
         "Каталог для цієї системи: ідентифікатор, назва, версія, розмір, чи встановлено.", 0, 0, {"--json"}, true,
         uninterruptible<apps>},
        {"install", "ID…", "встановити застосунки", "ostrel install ID…",
         "Завантажує застосунки, перевіряє їхню контрольну суму SHA-256, встановлює, записує й запускає. Ctrl+C "
         "скасовує завантаження, не лишаючи файлів.",
         1, -1, {}, true, install},
        {"update", "ID… | --all", "оновити вказані застосунки або всі", "ostrel update ID… | ostrel update --all",
         "Оновлює вказані застосунки або всі, для яких є оновлення. Ctrl+C скасовує поточне завантаження.", 0, -1,
         {"--all"}, true, update},
        {"launch", "ID", "запустити застосунок", "ostrel launch ID", "Запускає встановлений застосунок.", 1, 1, {},
         true, uninterruptible<launch>},
        {"remove", "ID", "видалити застосунок", "ostrel remove ID", "Видаляє застосунок з диска і з записів Ostrel.",
         1, 1, {}, true, uninterruptible<remove>},
        {"verify", "ID… | --all", "перевірити файли застосунків (--repair відновлює)",
         "ostrel verify ID… | ostrel verify --all [--repair]",
         "Порівнює файл кожного застосунку з тим, що Ostrel перевірив під час встановлення (SHA-256). Пошкоджений "
         "з --repair відновлюється: з його цілих блоків і завантажених змінених частин, коли каталог має ту саму "
         "версію з картою блоків, інакше встановленням версії з каталогу.",
         0, -1, {"--all", "--repair"}, true, verify},
        {"rollback", "ID", "повернути версію до останнього оновлення", "ostrel rollback ID",
         "Повертає версію, яку замінило останнє оновлення: вона й встановлена міняються місцями, тож новіша "
         "знову чекає як оновлення.",
         1, 1, {}, true, uninterruptible<rollback>},
        {"projects", "", "проєкти, спершу найновіші", "ostrel projects [--json]",
         "Проєкти з усіх застосунків студії, спершу найновіші.", 0, 0, {"--json"}, true, uninterruptible<projects>},
        {"open", "PROJECT-ID", "відкрити проєкт у його застосунку", "ostrel open PROJECT-ID",
         "Відкриває проєкт у його застосунку: за посиланням застосунку, а без нього — запуском застосунку.", 1, 1, {},
         true, uninterruptible<openProject>},
        {"sign-in", "[EMAIL]", "увійти (нова адреса — новий акаунт)", "ostrel sign-in [EMAIL] [--password-stdin]",
         "Вхід в Ostrel ID; невідома адреса одразу отримує новий акаунт. Пароль питається без відлуння або "
         "читається одним рядком зі стандартного входу з --password-stdin.",
         0, 1, {"--password-stdin"}, false, uninterruptible<signIn>},
        {"sign-out", "", "вийти з акаунта в усіх застосунках", "ostrel sign-out",
         "Вихід з акаунта — в Ostrel і в усіх застосунках студії.", 0, 0, {}, false, uninterruptible<signOut>},
        {"blockmap", "FILE", "карта блоків збірки для оновлень частинами", "ostrel blockmap FILE",
         "Записує поруч із файлом збірки його карту блоків, FILE.blockmap. Коли реліз у каталозі має blockMapUrl, "
         "хаб оновлює застосунок зі встановленої версії й завантажує лише змінені частини файла.",
         1, 1, {}, false, uninterruptible<blockMap>},
    };
    return all;
}

// Made from the commands' table, so a command and its line never disagree.
const QString& generalHelp() {
    static const QString text = [] {
        const auto line = [](const QString& left, const QString& right) {
            return QStringLiteral("  ") + left.leftJustified(21, QLatin1Char(' ')) + right + QLatin1Char('\n');
        };
        QString help = QStringLiteral(
            "Ostrel у терміналі: застосунки студії, проєкти й акаунт — той самий акаунт, ті самі записи й "
            "завантаження, що й у вікні.\n\nВикористання: ostrel КОМАНДА [ПАРАМЕТРИ]\n\nКоманди:\n");
        for (const CommandRule& c : commands())
            help += line(c.synopsis.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.synopsis, c.summary);
        help += QStringLiteral("\nПараметри:\n");
        help += line(QStringLiteral("--json"), QStringLiteral("вивід у JSON (status, apps, projects)"));
        help += line(QStringLiteral("--verbose"), QStringLiteral("діагностичні рядки у stderr"));
        help += line(QStringLiteral("-h, --help"), QStringLiteral("довідка (ostrel КОМАНДА --help — про команду)"));
        // Every code the program ends with, in the order of their numbers.
        const std::pair<int, const char*> codes[] = {
            {kDone, "виконано"},          {kFailed, "помилка"},     {kUsage, "неправильний виклик"},
            {kNotSignedIn, "вхід не виконано"}, {kCancelled, "скасовано"},
            {kInstalledNotStarted, "встановлено, але не запустився"}};
        QStringList told;
        for (const auto& [code, meaning] : codes) told << QString::number(code) + QLatin1Char(' ') + QString::fromUtf8(meaning);
        help += QStringLiteral("\nКоди виходу: ") + told.join(QStringLiteral(", ")) + QStringLiteral(".\n");
        return help;
    }();
    return text;
}

const CommandRule* ruleFor(const QString& name) {
    const auto rule =
        std::find_if(commands().begin(), commands().end(), [&](const CommandRule& c) { return c.name == name; });
    return rule == commands().end() ? nullptr : &*rule;
}

QString commandHelp(const CommandRule& rule) {
    return QStringLiteral("Використання: %1\n\n%2\n").arg(rule.usage, rule.help);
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
    if (call.command.isEmpty()) return Usage{help ? kDone : kUsage, generalHelp()};
    const CommandRule* rule = ruleFor(call.command);
    if (!rule)
        return Usage{kUsage, QStringLiteral("Невідома команда «%1».\n\n").arg(call.command) + generalHelp()};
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
    CommandContext context(call);
    InterruptWatch interrupts(kCancelled);
    try {
        co_await context.open();
        if (call.needsSession && !context.services().sessionStore->readNow()) {
            // status still says so in its own form, for scripts that ask.
            if (call.command != "status")
                throw Failure(kNotSignedIn,
                              QStringLiteral("Вхід не виконано. Увійди: ostrel sign-in EMAIL"));
        }
        co_return co_await ruleFor(call.command)->run(context, interrupts);
    } catch (const Failure& f) {
        err(f.message() + QLatin1Char('\n'));
        co_return f.code();
    } catch (const DamagedRecordError& e) {
        err(DamagedRecordError::message() + QStringLiteral("\nДеталі: ") + shown(e.reason()) + QLatin1Char('\n'));
        co_return kFailed;
    } catch (const std::exception& e) {
        err(kUnexpectedErrorText + shown(QString::fromUtf8(e.what())) + QLatin1Char('\n'));
        co_return kFailed;
    }
}

}  // namespace ostrel::cli
