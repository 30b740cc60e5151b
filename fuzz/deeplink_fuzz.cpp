// Text handed over by a later start or a sibling app, read as a link into the hub.
#include <cstddef>
#include <cstdint>

#include <QUrl>

#include "core/deeplinks/deep_link_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QUrl url(text, QUrl::StrictMode);
    const ostrel::DeepLinkRequest request = ostrel::readDeepLink(url);
    // Only an ostrel:// link ever asks the hub for anything.
    if (request.kind != ostrel::DeepLinkRequest::Kind::notOurs && url.scheme().toLower() != QLatin1String("ostrel"))
        __builtin_trap();
    return 0;
}
