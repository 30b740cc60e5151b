#pragma once

#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace ostrel {

// A signed download address carries its signature in the query: what goes
// into a log line is scheme, host and path only.
inline QString urlForLog(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// Text that may quote an address (the network layer's own error words), with
// every address cut back to scheme, host and path.
inline QString withoutQueries(QString text) {
    static const QRegularExpression address(
        QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)(?:[^\s/?#@]*@)?([^\s?#]*)(?:[?#]\S*)?)"));
    return text.replace(address, QStringLiteral("\\1\\2"));
}

}  // namespace ostrel
