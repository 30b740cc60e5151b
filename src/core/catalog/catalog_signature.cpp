#include "catalog_signature.h"

#include <memory>

#include <openssl/evp.h>

#include "core/common/log.h"

#ifndef OSTREL_CATALOG_KEYS
#define OSTREL_CATALOG_KEYS ""
#endif
#ifndef OSTREL_REQUIRE_SIGNED_CATALOG
#define OSTREL_REQUIRE_SIGNED_CATALOG 0
#endif

namespace ostrel {

namespace {
constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;

bool verifiesWith(const QByteArray& body, const QByteArray& signature, const QByteArray& key) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        &EVP_PKEY_free);
    if (!publicKey) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(body.constData()),
                            static_cast<size_t>(body.size())) == 1;
}
}  // namespace

std::vector<QByteArray> CatalogTrust::parseKeys(const QString& text) {
    std::vector<QByteArray> keys;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QByteArray encoded = part.trimmed().toLatin1();
        if (encoded.isEmpty()) continue;
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != kKeyBytes) {
            logLine(QStringLiteral("[CatalogTrust] ignoring a catalog key that is not a base64 Ed25519 public key."));
            continue;
        }
        keys.push_back(decoded.decoded);
    }
    return keys;
}

CatalogTrust CatalogTrust::forThisBuild() {
    CatalogTrust trust;
    const bool fromEnvironment = qEnvironmentVariableIsSet("OSTREL_CATALOG_KEYS");
    const QString setting = fromEnvironment ? QString::fromLatin1(qgetenv("OSTREL_CATALOG_KEYS"))
                                            : QStringLiteral(OSTREL_CATALOG_KEYS);
    trust.keys = parseKeys(setting);
    // A setting that is there but yields nothing (empty, not base64, a wrong
    // length) is a mistake, never a way to switch the check off.
    trust.requireSigned = fromEnvironment || !setting.trimmed().isEmpty() || OSTREL_REQUIRE_SIGNED_CATALOG != 0;
    if (trust.checksSignatures() && trust.keys.empty())
        logLine(QStringLiteral("[CatalogTrust] no usable catalog key is configured: every remote catalog is refused."));
    return trust;
}

SignatureCheck checkCatalogSignature(const QByteArray& body, const QByteArray& signatureText,
                                     const std::vector<QByteArray>& keys) {
    const QByteArray encoded = signatureText.trimmed();
    if (encoded.isEmpty()) return SignatureCheck::missing;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSignatureBytes) return SignatureCheck::invalid;
    for (const QByteArray& key : keys) {
        if (verifiesWith(body, decoded.decoded, key)) return SignatureCheck::verified;
    }
    return SignatureCheck::invalid;
}

}  // namespace ostrel
