#pragma once

#include <memory>

#include "core/auth/secure_store.h"

namespace ostrel {

// The platform's credential store (Keychain, Secret Service, Credential
// Manager). When no keyring answers, as on a headless Linux machine, it uses
// the file store for the rest of the run and says so once in the log.
class PlatformSecureStore : public SecureStore {
public:
    PlatformSecureStore(QString service, std::unique_ptr<SecureStore> fallback);
    ~PlatformSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    bool usingFallback() const { return useFallback_; }

private:
    void switchToFallback(const QString& reason);
    QString service_;
    std::unique_ptr<SecureStore> fallback_;
    bool useFallback_ = false;
};

}  // namespace ostrel
