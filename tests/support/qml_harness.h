#pragma once

#include <memory>

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <QList>
#include <QUrl>

#include "app/native_services.h"
#include "core/providers/provider_container.h"

namespace ostrel::test {

// The app's real QML in a real window (offscreen platform), reading from the
// given provider container.
class QmlHarness {
public:
    explicit QmlHarness(std::shared_ptr<ProviderContainer> container, QSize size = QSize(1180, 760));
    ~QmlHarness();

    // Creates `<qml>` (for example "SignInScreen {}") filling the window;
    // nullptr with the errors logged when it does not load.
    QQuickItem* load(const QString& qml);
    QQuickWindow& window() { return *window_; }
    QQuickItem* root() const { return root_.get(); }
    QQmlEngine& engine() { return engine_; }

    // By object name: QObject children first, then the visual item tree
    // (delegates of repeaters and loaders live only there).
    QObject* find(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const;
    QList<QQuickItem*> items(const QString& objectName) const;

    // Waits for the scene to settle, then grabs it.
    QImage grab();
    // Saves a grab under the build's screens/ folder; returns the path.
    QString saveScreenshot(const QString& name);
    // Saves name-light and name-dark, switching the container's theme mode; ends
    // light, then checks the screen with expectAccessible (Tab moves the focus).
    void saveLightAndDark(const QString& name);

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> root_;
    std::shared_ptr<ProviderContainer> container_;
};

// What a screen reader gets from the window: one line per node of the
// accessibility tree, "role \"name\" [states]", indented by depth.
QString accessibilityTree(QQuickWindow& window);

// What a screen reader or a keyboard user could not use in the window: a
// visible control that takes a click or typing without an interactive role
// and a name (on it or on the control around it), a visible text missing from
// the accessibility tree, a control Tab never reaches, and a name or
// description a synthesiser would misread (marks, Latin units, "48k", ISO dates). Tab is pressed
// through the whole cycle; the focus is given back. With a scope (an open
// dialog), only the items inside it count.
QStringList accessibilityProblems(QQuickWindow& window, QQuickItem* scope = nullptr);

// Whether a person sees the item: shown, inside the window and inside every
// clipping ancestor (a scrolled page).
bool inSight(const QQuickItem* item);

// Fails the test with the problems and the tree when there are any.
void expectAccessible(QQuickWindow& window, QQuickItem* scope = nullptr);

// A click in the middle of an item, with real mouse events.
void click(QQuickItem* item);

// A link opener that records what it was asked; `handles` answers "can open".
class RecordingOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl url) override {
        asked.append(url);
        co_return handles;
    }
    QCoro::Task<bool> open(QUrl url) override {
        opened.append(url);
        co_return true;
    }
    bool handles = true;
    QList<QUrl> asked, opened;
};

}  // namespace ostrel::test
