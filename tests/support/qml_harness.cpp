#include "qml_harness.h"

#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "core/common/spoken.h"
#include "core/theme/theme_mode.h"
#include "test_support.h"
#include "ui/provider_scope.h"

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

namespace {

QString roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button: return "button";
        case QAccessible::PageTab: return "page tab";
        case QAccessible::PageTabList: return "page tab list";
        case QAccessible::CheckBox: return "check box";
        case QAccessible::RadioButton: return "radio button";
        case QAccessible::EditableText: return "text field";
        case QAccessible::StaticText: return "text";
        case QAccessible::Link: return "link";
        case QAccessible::List: return "list";
        case QAccessible::ListItem: return "list item";
        case QAccessible::Dialog: return "dialog";
        case QAccessible::AlertMessage: return "alert";
        case QAccessible::Graphic: return "image";
        case QAccessible::ProgressBar: return "progress bar";
        case QAccessible::Pane: return "pane";
        case QAccessible::Grouping: return "group";
        case QAccessible::Window: return "window";
        case QAccessible::Client: return "client";
        case QAccessible::StatusBar: return "status";
        case QAccessible::ScrollBar: return "scroll bar";
        case QAccessible::Separator: return "separator";
        case QAccessible::NoRole: return "none";
        case QAccessible::Heading: return "heading";
        default: return QStringLiteral("role %1").arg(int(role), 0, 16);
    }
}

bool interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::PageTab:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::EditableText:
        case QAccessible::Link:
        case QAccessible::ListItem:
        case QAccessible::MenuItem:
        case QAccessible::ComboBox:
        case QAccessible::Slider:
        case QAccessible::SpinBox: return true;
        default: return false;
    }
}

void dump(QAccessibleInterface* node, int depth, QString& out) {
    if (!node || depth > 60) return;
    QStringList states;
    const QAccessible::State st = node->state();
    if (st.focused) states << "focused";
    if (st.checked) states << "checked";
    if (st.selected) states << "selected";
    if (st.disabled) states << "disabled";
    if (st.invisible) states << "invisible";
    out += QString(depth * 2, ' ') + roleName(node->role()) + " \"" + node->text(QAccessible::Name) + "\"" +
           (states.isEmpty() ? QString() : " [" + states.join(", ") + "]") + "\n";
    for (int i = 0; i < node->childCount(); ++i) dump(node->child(i), depth + 1, out);
}

void collect(QAccessibleInterface* node, QSet<QObject*>& objects, QStringList& names, int depth = 0) {
    if (!node || depth > 60) return;
    if (QObject* o = node->object()) objects.insert(o);
    names << node->text(QAccessible::Name) << node->text(QAccessible::Description);
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), objects, names, depth + 1);
}

// What a Ukrainian synthesiser would misread in a name or a description:
// marks said as their names ("точка у центрі", "галочка"), Latin unit letters,
// "48k" (a decimal point is dropped), ISO dates, an English reason phrase.
void unspeakable(QAccessibleInterface* node, QStringList& problems, int depth = 0) {
    if (!node || depth > 60) return;
    static const QList<std::pair<QRegularExpression, QString>> faults = {
        {QRegularExpression(QStringLiteral("[·✓✔•→]")), "a mark read by its name"},
        {QRegularExpression(QStringLiteral("\\d\\s?(?:B|KB|MB|GB|TB)(?:/s)?\\b")), "a Latin unit"},
        {QRegularExpression(QStringLiteral("\\d(?:\\.\\d+)?k\\b")), "thousands as \"k\""},
        {QRegularExpression(QStringLiteral("\\d{4}-\\d{2}-\\d{2}")), "an ISO date"},
        {QRegularExpression(QStringLiteral("\\((?:[A-Z][a-z']*)(?: [A-Za-z][a-z']*)*\\)")),
         "an English phrase"},
    };
    if (!node->state().invisible) {
        for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
            const QString said = node->text(kind);
            for (const auto& [pattern, what] : faults)
                if (pattern.match(said).hasMatch())
                    problems << what + " in the " +
                                    (kind == QAccessible::Name ? "name" : "description") + " of " +
                                    roleName(node->role()) + ": \"" + said.left(80) + "\"";
        }
    }
    for (int i = 0; i < node->childCount(); ++i) unspeakable(node->child(i), problems, depth + 1);
}

// A control is one node: its label and icons are said by its name. (The
// toolkit reports every text node as focusable, so a label left inside a
// control is one more stop for a screen reader that leads nowhere.)
void nodesInsideControls(QAccessibleInterface* node, QStringList& problems, const QString& control = {},
                         int depth = 0) {
    if (!node || depth > 60) return;
    const bool isControl = interactive(node->role());
    // (A control inside a control, like a row's launch button, is a stop of its own.)
    if (!control.isEmpty() && !isControl && !node->state().invisible)
        problems << "a node inside the control " + control + ": " + roleName(node->role()) + " \"" +
                        node->text(QAccessible::Name) + "\"";
    const QString inside = isControl ? "\"" + node->text(QAccessible::Name) + "\"" : control;
    for (int i = 0; i < node->childCount(); ++i) nodesInsideControls(node->child(i), problems, inside, depth + 1);
}

bool shown(const QQuickItem* item) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0.01) return false;
    return item->width() > 0 && item->height() > 0;
}

}  // namespace

// An item taller than the page it scrolls in counts when it fills the page.
bool inSight(const QQuickItem* item) {
    if (!shown(item)) return false;
    const QRectF own(0, 0, item->width(), item->height());
    const auto covers = [](const QRectF& view, const QRectF& r) {
        const QRectF seen = view.intersected(r);
        const qreal tolerance = 1.0;
        const bool fullWidth = seen.width() >= std::min(r.width(), view.width()) - tolerance;
        const bool fullHeight = seen.height() >= std::min(r.height(), view.height()) - tolerance;
        return !seen.isEmpty() && fullWidth && fullHeight;
    };
    for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        if (!a->clip()) continue;
        if (!covers(QRectF(0, 0, a->width(), a->height()), item->mapRectToItem(a, own))) return false;
    }
    const QQuickWindow* window = item->window();
    return window && covers(QRectF(0, 0, window->width(), window->height()), item->mapRectToScene(own));
}

namespace {

bool takesInput(QQuickItem* item) {
    if (!item->isEnabled()) return false;
    const QMetaObject* meta = item->metaObject();
    const auto is = [&](const char* name) {
        for (const QMetaObject* m = meta; m; m = m->superClass())
            if (qstrcmp(m->className(), name) == 0) return true;
        return false;
    };
    // A mouse area that only follows the pointer (a tooltip) takes no input.
    // Nor does one for the mouse's extra buttons only (the back button has Escape).
    if (is("QQuickMouseArea")) return item->property("acceptedButtons").toInt() & Qt::LeftButton;
    if (is("QQuickAbstractButton")) return true;
    if (is("QQuickTextInput") || is("QQuickTextEdit")) return !item->property("readOnly").toBool();
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickTapHandler") == 0 && child->property("enabled").toBool())
            return true;
    return false;
}

QString describe(const QQuickItem* item) {
    QStringList chain;
    for (const QQuickItem* i = item; i && chain.size() < 4; i = i->parentItem()) {
        const QString name = i->objectName();
        chain << (name.isEmpty() ? QString::fromLatin1(i->metaObject()->className()).section('_', 0, 0) : name);
    }
    const QPointF at = item->mapToScene(QPointF(0, 0));
    return chain.join(" < ") + QStringLiteral(" at %1,%2").arg(int(at.x())).arg(int(at.y()));
}

// The control a screen reader meets for an input item: the item itself or the nearest ancestor with an interactive role.
QAccessibleInterface* owner(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(i);
        if (a && interactive(a->role())) return a;
    }
    return nullptr;
}

// The item that takes focus for an input item: itself or the nearest ancestor that is a tab stop.
// A radio button of a group is reached through the group's one stop, its
// checked button (the arrows move on from there).
QQuickItem* tabStop(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (i->activeFocusOnTab()) return i;
    QAccessibleInterface* radio = owner(item);
    if (!radio || radio->role() != QAccessible::RadioButton || !radio->parent()) return nullptr;
    QAccessibleInterface* group = radio->parent();
    for (int c = 0; c < group->childCount(); ++c) {
        QAccessibleInterface* sibling = group->child(c);
        auto* stop = sibling ? qobject_cast<QQuickItem*>(sibling->object()) : nullptr;
        if (stop && sibling->role() == QAccessible::RadioButton && sibling->state().checked && stop->activeFocusOnTab())
            return stop;
    }
    return nullptr;
}

}  // namespace

QString accessibilityTree(QQuickWindow& window) {
    QString out;
    dump(QAccessible::queryAccessibleInterface(&window), 0, out);
    return out;
}

QStringList accessibilityProblems(QQuickWindow& window, QQuickItem* scope) {
    QStringList problems;
    QSet<QObject*> inTree;
    QStringList names;
    collect(QAccessible::queryAccessibleInterface(&window), inTree, names);

    QList<QQuickItem*> items;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        items << item;
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scope ? scope : window.contentItem());

    QSet<QQuickItem*> stops;
    for (QQuickItem* item : items) {
        if (!shown(item)) continue;
        if (takesInput(item)) {
            QAccessibleInterface* a = owner(item);
            if (!a) problems << "no interactive role: " + describe(item);
            else if (a->text(QAccessible::Name).trimmed().isEmpty()) problems << "no name: " + describe(item);
            else if (!inTree.contains(a->object())) problems << "not in the tree: " + describe(item);
            else if (a->role() != QAccessible::EditableText &&
                     (!a->actionInterface() || a->actionInterface()->actionNames().isEmpty()))
                problems << "a screen reader cannot press it: " + describe(item);
            if (QQuickItem* stop = tabStop(item)) stops.insert(stop);
            else problems << "not a tab stop: " + describe(item);
        }
        const QMetaObject* meta = item->metaObject();
        bool isText = false;
        for (const QMetaObject* m = meta; m; m = m->superClass())
            if (qstrcmp(m->className(), "QQuickText") == 0) isText = true;
        // A placeholder is the field's hint, not a text of the page.
        const bool placeholder = qstrcmp(meta->className(), "QQuickPlaceholderText") == 0;
        if (isText && !placeholder && !item->property("decorative").toBool()) {
            const QString text = item->property("text").toString().trimmed();
            // Read as shown, or in the words a screen reader is given for it.
            const QString said = spokenText(text);
            if (!text.isEmpty() && !inTree.contains(item) &&
                !std::any_of(names.begin(), names.end(), [&](const QString& n) {
                    return n.contains(text) || n.contains(said);
                }))
                problems << "text not read: \"" + text.left(40) + "\" " + describe(item);
        }
    }

    nodesInsideControls(QAccessible::queryAccessibleInterface(&window), problems);
    unspeakable(QAccessible::queryAccessibleInterface(&window), problems);

    // Tab through the whole cycle once, then give the focus back. Each stop
    // must be in sight when it has the focus: the page scrolls to it.
    QSet<QQuickItem*> reached;
    window.requestActivate();
    QPointer<QQuickItem> before = window.activeFocusItem();
    QQuickItem* first = before;
    for (int i = 0; i < 400; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QQuickItem* now = window.activeFocusItem();
        if (!now) break;
        for (QQuickItem* s = now; s; s = s->parentItem()) reached.insert(s);
        // Scrolling may be animated: wait a little for the page to arrive.
        if (!runUntil([&] { return inSight(now); }, std::chrono::milliseconds(600)))
            problems << "focused out of sight: " + describe(now);
        if (now == first && i > 0) break;
        if (i == 0) first = now;
    }
    if (before) before->forceActiveFocus(Qt::TabFocusReason);
    for (QQuickItem* stop : stops)
        if (!reached.contains(stop)) problems << "Tab never reaches: " + describe(stop);
    return problems;
}

void expectAccessible(QQuickWindow& window, QQuickItem* scope) {
    const QStringList problems = accessibilityProblems(window, scope);
    if (!problems.isEmpty())
        ADD_FAILURE() << problems.join('\n').toStdString() << "\n--- tree ---\n" << accessibilityTree(window).toStdString();
}

void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    // An item just shown has its place only once the layouts have run.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(item->window()));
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
    // Every screen shown to people is also checked for screen readers and the keyboard.
    expectAccessible(*window_);
}

}  // namespace ostrel::test
