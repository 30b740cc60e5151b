#pragma once

// What the benchmarks share: a repeating artefact and its digest, and the
// hub's window started in this process as its program starts it.

#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QQuickView>
#include <openssl/evp.h>

#include "app/app_main.h"
#include "host/qt_services.h"
#include "minimal_window.h"  // peakKilobytes()

namespace ostrel::bench {

constexpr size_t kBlock = 1 << 20;

// One MiB that an artefact of any size repeats.
inline std::string artefactBlock() {
    std::string b(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
    return b;
}

// The SHA-256 of the block repeated mib times, in hex.
inline std::string digestOf(const std::string& block, size_t mib) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t i = 0; i < mib; ++i) EVP_DigestUpdate(ctx, block.data(), block.size());
    unsigned char out[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s.push_back(hex[out[i] >> 4]);
        s.push_back(hex[out[i] & 15]);
    }
    return s;
}

// Makes home one where the hub starts signed in (a session far from expiring).
inline void writeSignedInSession(const QString& home) {
    const QString shared = home + QStringLiteral("/Library/Application Support/studio.ostrel/shared");
    QDir().mkpath(shared);
    QFile session(shared + QStringLiteral("/session.json"));
    session.open(QIODevice::WriteOnly);
    session.write(R"({"accessToken":"t","refreshToken":null,"accessTokenExpiresAt":"2099-12-14T13:00:00.000Z",)"
                  R"("profile":{"id":"u","email":"olena@ostrel.studio","displayName":"Олена Коваль","avatarUrl":null,)"
                  R"("plan":"Free","planRenewsAt":null},"issuedAt":"2026-12-14T12:00:00.000Z"})");
}

// A child hub's environment: this home, this catalog address, offscreen unless
// told otherwise, and an account service nobody listens on.
inline QProcessEnvironment hubEnvironment(const QString& home, const QString& catalogUrl) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")));
    env.insert(QStringLiteral("OSTREL_CATALOG_URL"), catalogUrl);
    env.insert(QStringLiteral("OSTREL_ACCOUNT_URL"), QStringLiteral("http://127.0.0.1:9/api/v1/auth"));
    return env;
}

// The hub's window and services, started as its program starts them.
struct HubWindow {
    std::shared_ptr<NativeServices> native;
    std::shared_ptr<ProviderContainer> container;  // there once start-up has run
    QCoro::Task<> started;
    QQuickView& view() { return static_cast<host::QuickWindowManager&>(*native->windowManager).view(); }
};

inline QCoro::Task<> runAppMain(std::shared_ptr<NativeServices> native, std::shared_ptr<ProviderContainer>* out) {
    *out = co_await appMain(std::move(native));
}

// Start-up runs to its first wait at once: the window exists on return.
inline std::unique_ptr<HubWindow> startHubWindow() {
    auto hub = std::make_unique<HubWindow>();
    ServiceRegistry registry;
    auto links = std::make_shared<host::LocalDeepLinkSource>(
        QStringLiteral("ostrel-bench-%1").arg(QCoreApplication::applicationPid()), std::nullopt);
    hub->native = host::registerNativeServices(registry, links);
    registerAppSideServices(registry);
    hub->started = runAppMain(hub->native, &hub->container);
    return hub;
}

}  // namespace ostrel::bench
