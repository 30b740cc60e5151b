#include "ui/announcement.h"

#include <QAccessible>
#include <QTimer>

#include "core/common/spoken.h"

namespace ostrel {

Speech& Speech::instance() {
    static Speech* speech = new Speech;  // one for the process: the window's node is one
    return *speech;
}

Speech* Speech::create(QQmlEngine*, QJSEngine*) {
    Speech* speech = &instance();
    QQmlEngine::setObjectOwnership(speech, QQmlEngine::CppOwnership);
    return speech;
}

void Speech::setNode(QQuickItem* node) {
    if (node_ == node) return;
    node_ = node;
    emit nodeChanged();
}

void Speech::say(const QString& text, QObject* source) {
    if (text.isEmpty()) return;
    pending_.removeIf([&](const auto& line) { return line.second == text || (source && line.first == source); });
    pending_.append({source, text});
    if (queued_) return;
    queued_ = true;
    // A line set with the state it reports: said once the state's other changes (the focus) are made.
    QTimer::singleShot(0, this, &Speech::flush);
}

void Speech::flush() {
    queued_ = false;
    if (pending_.isEmpty()) return;
    QStringList lines;
    for (const auto& line : std::exchange(pending_, {})) lines << line.second;
    // Said in words, as every name is: a status code's English phrase, a size's unit.
    line_ = spokenText(lines.join(QLatin1Char(' ')));
    said_.append(line_);
    emit lineChanged();
    if (!node_) return;
    QAccessibleEvent shown(node_.data(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void Announcement::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
    Speech::instance().say(text, this);
}

}  // namespace ostrel
