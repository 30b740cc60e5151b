#include "provider_scope.h"

#include <QHash>
#include <QQmlEngine>

namespace ostrel {

namespace {
QHash<QQmlEngine*, std::shared_ptr<ProviderContainer>>& scopes() {
    static QHash<QQmlEngine*, std::shared_ptr<ProviderContainer>> map;
    return map;
}
}  // namespace

void ProviderScope::attach(QQmlEngine* engine, std::shared_ptr<ProviderContainer> container) {
    scopes().insert(engine, std::move(container));
    QObject::connect(engine, &QObject::destroyed, [engine] { scopes().remove(engine); });
}

std::shared_ptr<ProviderContainer> ProviderScope::of(QQmlEngine* engine) { return scopes().value(engine); }

std::shared_ptr<ProviderContainer> ProviderScope::of(const QObject* qmlObject) {
    return of(qmlEngine(qmlObject));
}

void ViewModel::componentComplete() {
    auto container = ProviderScope::of(this);
    if (!container) {
        qWarning("ViewModel %s has no provider scope", metaObject()->className());
        return;
    }
    startWith(std::move(container));
}

void ViewModel::startWith(std::shared_ptr<ProviderContainer> container) {
    container_ = std::move(container);
    start();
}

}  // namespace ostrel
