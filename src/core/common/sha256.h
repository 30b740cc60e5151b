#pragma once

#include <memory>

#include <QByteArrayView>
#include <QString>

namespace ostrel {

// SHA-256 fed piece by piece (OpenSSL), so a download is hashed as it is written.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView bytes);
    // 64 lower-case hexadecimal characters; the hash cannot be fed afterwards.
    QString finalHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Frees what the crypto library keeps for the calling thread (its error
// queue); it is made anew when the thread hashes again. For pool threads: one
// that ends after the library's exit cleanup has run would leave it behind.
void releaseThreadCrypto();

}  // namespace ostrel
