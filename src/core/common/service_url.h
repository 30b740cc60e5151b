#pragma once

#include <QString>
#include <QUrl>

namespace ostrel {

// A service address: the built-in one, unless the environment variable names
// another. An override must be https, or plain http to a loopback host (local
// development and tests); anything else is refused with a log line.
QUrl serviceUrl(const char* environmentVariable, const QString& builtIn);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

// Built-in addresses (build settings).
QUrl accountServiceUrl();  // ends in /api/v1/auth; override: OSTREL_ACCOUNT_URL
QUrl catalogUrl();         // the catalog document; override: OSTREL_CATALOG_URL

}  // namespace ostrel
