#include "desktop_entries.h"

#include <array>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include "core/common/control_text.h"
#include "core/common/log.h"
#include "core/common/process.h"
#include "core/common/sha256.h"
#include "core/platform/os.h"

namespace ostrel {
namespace {

// The sizes of the hicolor theme's fixed-size folders.
constexpr std::array kIconSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};

// A value of type string or localestring: one line, backslashes escaped.
QString escaped(const QString& text) {
    QString value = stripControls(text).trimmed();
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return value;
}

bool hasControls(const QString& text) {
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

QString firstGrapheme(const QString& text) {
    const QString trimmed = text.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? trimmed.left(end).toUpper() : QString();
}

// "RRGGBB" or "AARRGGBB", with or without "#": the SVG colour and opacity.
std::pair<QString, QString> svgColour(const QString& accent) {
    QString hex = accent.trimmed();
    if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!digits.match(hex).hasMatch() || (hex.size() != 6 && hex.size() != 8))
        return {QStringLiteral("#0A0A08"), QStringLiteral("1")};
    if (hex.size() == 6) return {QLatin1Char('#') + hex, QStringLiteral("1")};
    const double alpha = hex.left(2).toInt(nullptr, 16) / 255.0;
    return {QLatin1Char('#') + hex.mid(2), QString::number(alpha, 'f', 3)};
}

QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// Width and height of a PNG image, or 0 when the bytes are no PNG.
int squarePngSize(const QByteArray& bytes) {
    if (bytes.size() < 24 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR") return 0;
    const auto be32 = [&](int at) {
        return (static_cast<quint32>(static_cast<uchar>(bytes[at])) << 24) |
               (static_cast<quint32>(static_cast<uchar>(bytes[at + 1])) << 16) |
               (static_cast<quint32>(static_cast<uchar>(bytes[at + 2])) << 8) |
               static_cast<quint32>(static_cast<uchar>(bytes[at + 3]));
    };
    const quint32 width = be32(16), height = be32(20);
    return width == height && std::find(kIconSizes.begin(), kIconSizes.end(), static_cast<int>(width)) != kIconSizes.end()
               ? static_cast<int>(width)
               : 0;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
}

}  // namespace

const Provider<std::shared_ptr<const DesktopEntries>> desktopEntriesProvider(
    "desktopEntriesProvider", [](Ref& ref) -> std::shared_ptr<const DesktopEntries> {
        if (ref.watch(currentOsProvider) != OsFamily::linux) return nullptr;
        return std::make_shared<const DesktopEntries>();
    });

DesktopEntries::DesktopEntries(QString dataHome, std::optional<bool> canMountAppImages)
    : dataHome_(std::move(dataHome)), canMountAppImages_(canMountAppImages) {}

QString DesktopEntries::dataHome() const {
    return dataHome_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) : dataHome_;
}

QString DesktopEntries::fileId(const QString& appId) {
    // A catalog's id may hold anything; a file name and an icon name may not.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (plain.match(appId).hasMatch()) return QStringLiteral("ostrel-") + appId;
    Sha256 hash;
    hash.update(appId.toUtf8());
    return QStringLiteral("ostrel-") + hash.finalHex().left(16);
}

QString DesktopEntries::entryPath(const QString& appId) const {
    return dataHome() + QStringLiteral("/applications/") + fileId(appId) + QStringLiteral(".desktop");
}

QString DesktopEntries::execValue(const QString& path) {
    // Quoted as one argument, then escaped as the string it is in the file;
    // a per cent sign is doubled so it is never a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QString DesktopEntries::entryText(const AppEntry& app, const QString& executable, bool canMountAppImages) {
    if (executable.isEmpty() || hasControls(executable)) return {};
    QString name = escaped(app.name);
    if (name.isEmpty()) name = escaped(app.id);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.4\nName=") + name + QLatin1Char('\n');
    const QString comment = escaped(app.tagline);
    if (!comment.isEmpty() && comment != name) text += QStringLiteral("Comment=") + comment + QLatin1Char('\n');
    const bool unpack = !canMountAppImages && executable.endsWith(QStringLiteral(".AppImage"), Qt::CaseInsensitive);
    text += QStringLiteral("Exec=") + (unpack ? QStringLiteral("env APPIMAGE_EXTRACT_AND_RUN=1 ") : QString()) +
            execValue(executable) + QLatin1Char('\n');
    text += QStringLiteral("TryExec=") + escaped(executable) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + fileId(app.id) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nCategories=Office;\nStartupNotify=true\n");
    text += QStringLiteral("X-Ostrel-App-Id=") + escaped(app.id) + QLatin1Char('\n');
    return text;
}

QByteArray DesktopEntries::letterBadgeSvg(const AppEntry& app) {
    const auto [colour, opacity] = svgColour(app.accentColor);
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
               "  <rect width=\"256\" height=\"256\" rx=\"56\" fill=\"%1\" fill-opacity=\"%2\"/>\n"
               "  <text x=\"128\" y=\"128\" dy=\"0.35em\" text-anchor=\"middle\" font-family=\"Lora, serif\" "
               "font-size=\"128\" font-weight=\"500\" fill=\"#FFFFFF\">%3</text>\n"
               "</svg>\n")
        .arg(colour, opacity, xmlEscaped(firstGrapheme(app.name)))
        .toUtf8();
}

void DesktopEntries::writeNow(const AppEntry& app, const QString& executable) const {
    const QString text = entryText(app, executable, canMountAppImages_.value_or(systemCanMountAppImages()));
    if (text.isEmpty()) throw std::runtime_error(("no desktop entry can start " + executable).toStdString());
    const QString id = fileId(app.id);
    const QString icons = dataHome() + QStringLiteral("/icons/hicolor/");
    // The app's own picture when the hub carries one of a size the theme
    // has; otherwise its letter, which scales to every size.
    QByteArray png;
    if (!app.iconAsset.isEmpty() && !app.iconAsset.contains(QStringLiteral(".."))) {
        QFile asset(QStringLiteral(":/") + app.iconAsset);
        if (asset.size() <= 4 * 1024 * 1024 && asset.open(QIODevice::ReadOnly)) png = asset.readAll();
    }
    const int size = squarePngSize(png);
    for (const int s : kIconSizes)
        if (s != size) QFile::remove(icons + QStringLiteral("%1x%1/apps/").arg(s) + id + QStringLiteral(".png"));
    if (size) {
        QFile::remove(icons + QStringLiteral("scalable/apps/") + id + QStringLiteral(".svg"));
        writeFile(icons + QStringLiteral("%1x%1/apps/").arg(size) + id + QStringLiteral(".png"), png);
    } else {
        writeFile(icons + QStringLiteral("scalable/apps/") + id + QStringLiteral(".svg"), letterBadgeSvg(app));
    }
    writeFile(entryPath(app.id), text.toUtf8());
}

void DesktopEntries::removeNow(const QString& appId) const {
    const QString id = fileId(appId);
    const QString icons = dataHome() + QStringLiteral("/icons/hicolor/");
    QFile::remove(entryPath(appId));
    for (const int s : kIconSizes) QFile::remove(icons + QStringLiteral("%1x%1/apps/").arg(s) + id + QStringLiteral(".png"));
    QFile::remove(icons + QStringLiteral("scalable/apps/") + id + QStringLiteral(".svg"));
}

QCoro::Task<> DesktopEntries::write(AppEntry app, QString executable) const {
    writeNow(app, executable);
    refreshDatabase();
    co_return;
}

QCoro::Task<> DesktopEntries::remove(QString appId) const {
    removeNow(appId);
    refreshDatabase();
    co_return;
}

void DesktopEntries::refreshDatabase() const {
    // The menus read the folder themselves; the cache only speeds up lookups,
    // so nobody waits for it (nor does a run end before it).
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (tool.isEmpty()) return;
    try {
        startDetached(tool, {dataHome() + QStringLiteral("/applications")});
    } catch (const std::exception& e) {
        logLine(QStringLiteral("update-desktop-database failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace ostrel
