#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/providers/provider_container.h"

namespace ostrel {

// The desktop's menu entries of the AppImages the hub installs (Linux): a
// desktop entry in <data home>/applications and an icon in the user's hicolor
// theme, so an installed app starts from the desktop's own menu and launcher.
class DesktopEntries {
public:
    // dataHome: where "applications" and "icons" are; empty: the user's
    // ($XDG_DATA_HOME, else ~/.local/share). Unset canMountAppImages: look.
    explicit DesktopEntries(QString dataHome = {}, std::optional<bool> canMountAppImages = std::nullopt);

    // Writes (or rewrites) the app's entry and icon for the program at
    // `executable`. Throws std::runtime_error when they cannot be written.
    QCoro::Task<> write(AppEntry app, QString executable) const;
    // Deletes the app's entry and icons; what is not there is no error.
    QCoro::Task<> remove(QString appId) const;

    QString entryPath(const QString& appId) const;
    // The entry's file name without ".desktop", also the icon's name.
    static QString fileId(const QString& appId);
    // The entry's text; empty for a program path an entry cannot carry. An
    // AppImage that cannot be mounted here is started unpacking itself.
    static QString entryText(const AppEntry& app, const QString& executable, bool canMountAppImages = true);
    // The program path as the entry's Exec value: one quoted argument.
    static QString execValue(const QString& path);
    // The app's letter on its colour, for an app without an icon of its own.
    static QByteArray letterBadgeSvg(const AppEntry& app);

private:
    QString dataHome() const;
    void writeNow(const AppEntry& app, const QString& executable) const;
    void removeNow(const QString& appId) const;
    void refreshDatabase() const;
    QString dataHome_;
    std::optional<bool> canMountAppImages_;
};

// Null where the system has no such menus (macOS).
extern const Provider<std::shared_ptr<const DesktopEntries>> desktopEntriesProvider;

}  // namespace ostrel
