#include "cli/context.h"

#include "cli/terminal.h"
#include "core/auth/auth_repository.h"

namespace ostrel::cli {

QCoro::Task<int> signIn(CommandContext& s) {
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

QCoro::Task<int> signOut(CommandContext& s) {
    co_await s.services().auth->signOut();
    out(QStringLiteral("Вихід виконано.\n"));
    co_return kDone;
}

}  // namespace ostrel::cli
