// Writes an icon at the size a badge reads it (SIDE pixels square, cover):
// scaled as the badge would scale the whole picture, so the badge draws the
// same pixels from the smaller file. Run by the build.
//
//   icon_sizes SIDE IN.png OUT.png

#include <cstdio>
#include <cstdlib>

#include <QImage>
#include <QImageReader>
#include <QString>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_sizes SIDE IN.png OUT.png\n");
        return 2;
    }
    const int side = std::atoi(argv[1]);
    QImage image = QImageReader(QString::fromLocal8Bit(argv[2])).read();
    if (image.isNull() || side <= 0) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[2]);
        return 1;
    }
    const QSize fit(side, side);
    if (image.width() > side || image.height() > side)
        image = image.scaled(fit, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
