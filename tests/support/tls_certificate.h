#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {

// A self-signed certificate for 127.0.0.1 and localhost with its key, made
// by `openssl` in a temporary folder, for an HttpServer that speaks https.
class TlsCertificate {
public:
    TlsCertificate() {
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyFile(), "-out",
                                  certificateFile()});
        EXPECT_TRUE(openssl.waitForFinished()) << "openssl did not run";
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }
    QString certificateFile() const { return dir_.filePath("certificate.pem"); }
    QString keyFile() const { return dir_.filePath("key.pem"); }
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(certificateFile()); }

private:
    QTemporaryDir dir_;
};

// While alive, this process's TLS clients also trust the certificate
// (the default configuration that every new request starts from).
class TrustedCertificate {
public:
    explicit TrustedCertificate(const TlsCertificate& certificate) : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = saved_;
        trusting.addCaCertificates(certificate.certificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    QSslConfiguration saved_;
};

}  // namespace ostrel::test
