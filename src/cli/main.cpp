#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "cli/commands.h"
#include "cli/terminal.h"
#include "core/common/log.h"
#include "hub/hub_services.h"

// ostrel: the hub's work from a terminal, over the same core as the window.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ostrel::useHubIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    const auto parsed = ostrel::cli::parse(QCoreApplication::arguments());
    if (const auto* usage = std::get_if<ostrel::cli::Usage>(&parsed)) {
        (usage->exitCode == ostrel::cli::kDone ? ostrel::cli::out : ostrel::cli::err)(usage->text);
        return usage->exitCode;
    }
    const auto& call = std::get<ostrel::cli::Invocation>(parsed);
    // The terminal is for people: diagnostics only when asked for.
    if (!call.verbose) ostrel::setLogSink([](const QString&) {});
    return QCoro::waitFor(ostrel::cli::run(call));
}
