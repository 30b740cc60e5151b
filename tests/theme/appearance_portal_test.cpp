// Runs inside a private session bus (tests/support/with_session_bus.sh), where
// this test plays the desktop's settings portal.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusVariant>

#include "theme/app_theme.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (nameSpace != "org.freedesktop.appearance" || key != "color-scheme") return QDBusVariant(QVariant());
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));  // a variant inside a variant
    }

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

TEST(SystemAppearance, FollowsTheDesktopSettingsPortal) {
    if (!qEnvironmentVariableIsSet("OSTREL_TEST_SESSION_BUS")) GTEST_SKIP() << "no private session bus here";
    // The portal speaks over a connection of its own, as another process would.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
    ASSERT_TRUE(bus.isConnected());
    FakeSettingsPortal portal;
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

    SystemAppearance& appearance = SystemAppearance::instance();  // asks the portal now
    ASSERT_TRUE(test::runUntil([&] { return appearance.isDark(); }));

    emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(2u));
    ASSERT_TRUE(test::runUntil([&] { return !appearance.isDark(); }));
    emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(1u));
    ASSERT_TRUE(test::runUntil([&] { return appearance.isDark(); }));
}

}  // namespace

#include "appearance_portal_test.moc"
