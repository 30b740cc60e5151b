#include "qml_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QTest>

#include "app/provider_scope.h"
#include "core/theme/theme_mode.h"
#include "test_support.h"

namespace ostrel::test {

QmlHarness::QmlHarness(std::shared_ptr<ProviderContainer> container, QSize size)
    : window_(std::make_unique<QQuickWindow>()), container_(std::move(container)) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ProviderScope::attach(&engine_, container_);
    window_->resize(size);
    window_->setColor(Qt::white);
    window_->show();
    window_->requestActivate();
    QTest::qWaitForWindowExposed(window_.get());
}

QmlHarness::~QmlHarness() {
    root_.reset();
    window_.reset();
}

QQuickItem* QmlHarness::load(const QString& qml) {
    QQmlComponent component(&engine_);
    component.setData(("import QtQuick\nimport Ostrel\n" + qml).toUtf8(), QUrl(QStringLiteral("qrc:/test/Root.qml")));
    QObject* object = component.create();
    if (!object) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    root_.reset(qobject_cast<QQuickItem*>(object));
    root_->setParentItem(window_->contentItem());
    root_->setSize(window_->size());
    QObject::connect(window_.get(), &QQuickWindow::widthChanged, root_.get(), [this] { root_->setWidth(window_->width()); });
    QObject::connect(window_.get(), &QQuickWindow::heightChanged, root_.get(), [this] { root_->setHeight(window_->height()); });
    return root_.get();
}

namespace {
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) out.append(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}
}  // namespace

QList<QQuickItem*> QmlHarness::items(const QString& objectName) const {
    QList<QQuickItem*> out;
    if (!root_) return out;
    // From the window's content item: popups (tooltips, menus) live in its overlay, beside the root.
    collect(window_->contentItem(), objectName, out);
    return out;
}

QObject* QmlHarness::find(const QString& objectName) const {
    if (!root_) return nullptr;
    if (root_->objectName() == objectName) return root_.get();
    if (QObject* found = root_->findChild<QObject*>(objectName)) return found;
    const auto all = items(objectName);
    if (!all.isEmpty()) return all.first();
    // Non-visual objects declared inside a delegate or a loaded screen.
    QList<QQuickItem*> every;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        every.append(i);
        for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(root_.get());
    for (QQuickItem* i : every) {
        if (QObject* found = i->findChild<QObject*>(objectName, Qt::FindDirectChildrenOnly)) return found;
    }
    return nullptr;
}

QQuickItem* QmlHarness::item(const QString& objectName) const {
    const auto all = items(objectName);
    return all.isEmpty() ? qobject_cast<QQuickItem*>(find(objectName)) : all.first();
}

QImage QmlHarness::grab() {
    runFor(std::chrono::milliseconds(350));  // animations (theme fade, gate) settle
    return window_->grabWindow();
}

QString QmlHarness::saveScreenshot(const QString& name) {
    const QString dir = QStringLiteral(OSTREL_SCREENS_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(grab().save(path)) << path.toStdString();
    return path;
}

void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void QmlHarness::saveLightAndDark(const QString& name) {
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        await(container_->notifier(themeModeProvider).set(mode));
        runFor(std::chrono::milliseconds(260));  // the palette's cross-fade
        saveScreenshot(name + (mode == ThemeMode::dark ? "-dark" : "-light"));
    }
    await(container_->notifier(themeModeProvider).set(ThemeMode::light));
}

}  // namespace ostrel::test
