#pragma once

#include <memory>

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include "core/providers/provider_container.h"

class QQmlEngine;

namespace ostrel {

// Which provider container the views of a QML engine read from. Start-up
// attaches the root container before the view tree starts; view models find
// it through their own engine.
class ProviderScope {
public:
    static void attach(QQmlEngine* engine, std::shared_ptr<ProviderContainer> container);
    static std::shared_ptr<ProviderContainer> of(QQmlEngine* engine);
    static std::shared_ptr<ProviderContainer> of(const QObject* qmlObject);
};

// Base of the C++ view models behind the screens: starts its work once QML
// has set its properties, with the container of its engine.
class ViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
public:
    explicit ViewModel(QObject* parent = nullptr) : QObject(parent) {}

    void classBegin() override {}
    void componentComplete() override;

    // For tests that drive a view model without QML.
    void startWith(std::shared_ptr<ProviderContainer> container);

protected:
    virtual void start() = 0;
    ProviderContainer& container() const { return *container_; }
    bool started() const { return container_ != nullptr; }

private:
    std::shared_ptr<ProviderContainer> container_;
};

}  // namespace ostrel
