#pragma once

#include <memory>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

// Opens links with whatever the desktop has registered for them.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

// The desktop's opener through its command-line tools (xdg-mime and xdg-open on
// Linux, open on macOS); usable without a GUI.
class SystemUrlOpener : public UrlOpener {
public:
    // Web, file and mail links always; any other scheme only when the desktop
    // names a handler for it.
    QCoro::Task<bool> canOpen(QUrl url) override;
    // Hands the link to the desktop's opener, detached.
    QCoro::Task<bool> open(QUrl url) override;
};

// The system's opener of links; start-up overrides it with the host's.
extern const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider;

}  // namespace ostrel
