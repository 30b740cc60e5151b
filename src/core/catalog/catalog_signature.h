#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

namespace ostrel {

// Whose signature a catalog must carry. A verified catalog vouches for the
// artefacts too, since it names each one's SHA-256.
struct CatalogTrust {
    // Raw 32-byte Ed25519 public keys; any one of them may have signed.
    std::vector<QByteArray> keys;
    // An unsigned catalog is refused (only meaningful with keys).
    bool requireSigned = false;

    bool checksSignatures() const { return !keys.empty(); }

    // The build settings OSTREL_CATALOG_KEYS and OSTREL_REQUIRE_SIGNED_CATALOG;
    // the environment variable OSTREL_CATALOG_KEYS replaces the built-in keys.
    static CatalogTrust forThisBuild();
    // Base64 keys separated by commas; a key that is not 32 bytes is left out
    // with a log line.
    static std::vector<QByteArray> parseKeys(const QString& text);
};

enum class SignatureCheck { verified, missing, invalid };

// Checks a detached signature (base64 of the 64-byte Ed25519 signature, as
// text; surrounding whitespace allowed) over body's exact bytes against each key.
// An empty signature is missing; one that is malformed or matches no key is invalid.
SignatureCheck checkCatalogSignature(const QByteArray& body, const QByteArray& signatureText,
                                     const std::vector<QByteArray>& keys);

}  // namespace ostrel
