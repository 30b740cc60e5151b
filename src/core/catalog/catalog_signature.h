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
    // Signatures are required even with no usable key, so every remote
    // catalog is refused: a key setting that yields none, or a build that
    // requires signed catalogs.
    bool requireSigned = false;

    // Once any key is configured, only a catalog with a valid signature is taken.
    bool checksSignatures() const { return requireSigned || !keys.empty(); }

    // The build settings OSTREL_CATALOG_KEYS and OSTREL_REQUIRE_SIGNED_CATALOG;
    // the environment variable OSTREL_CATALOG_KEYS, when set (even empty),
    // replaces the built-in keys. A setting that yields no usable key is
    // told in the log.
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
