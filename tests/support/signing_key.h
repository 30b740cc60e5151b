#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ostrel::test {

// An Ed25519 key pair in a temporary folder, used through `openssl`.
class SigningKey {
public:
    SigningKey() {
        run({"genpkey", "-algorithm", "ed25519", "-out", pem()});
        QProcess publicKey;
        publicKey.start("openssl", {"pkey", "-in", pem(), "-pubout", "-outform", "DER"});
        publicKey.waitForFinished();
        // The DER form ends in the raw 32-byte key.
        publicKey_ = publicKey.readAllStandardOutput().right(32);
        EXPECT_EQ(publicKey_.size(), 32);
    }
    // The private key, PEM, for a server that signs.
    QString pem() const { return dir_.filePath("key.pem"); }
    QByteArray publicKey() const { return publicKey_; }
    QString publicBase64() const { return QString::fromLatin1(publicKey_.toBase64()); }
    // Base64 of `openssl pkeyutl -sign -rawin` over text, with the newline a file would have.
    QByteArray sign(const QByteArray& text) const {
        const QString in = dir_.filePath("in"), out = dir_.filePath("out");
        test::writeFile(in, text);
        run({"pkeyutl", "-sign", "-rawin", "-inkey", pem(), "-in", in, "-out", out});
        return test::readFile(out).toBase64() + "\n";
    }

private:
    void run(const QStringList& arguments) const {
        QProcess openssl;
        openssl.start("openssl", arguments);
        ASSERT_TRUE(openssl.waitForFinished()) << "openssl did not run";
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }
    QTemporaryDir dir_;
    QByteArray publicKey_;
};

}  // namespace ostrel::test
