#include "desktop/tray_image.h"

#include <optional>

#include <QFileInfo>
#include <QImageReader>

#include "desktop/fallback_tray_image.h"
#include "desktop/lanczos_resize.h"

namespace salvadex {

namespace {

// Stands in the log line for the path when the search found none.
constexpr const char* no_path_marker = "(nessun percorso)";

}  // namespace

std::variant<QImage, std::string> read_icon_image(const QString& path) {
    QImageReader reader(path);
    // The content decides, not the name: a PNG called icon.ico is still read.
    reader.setDecideFormatFromContent(true);

    // An ICO lists the size of each image in its directory: pick the largest without decoding
    // them all. Sizes tie: the first listed wins.
    const int count = reader.imageCount();
    if (count > 1) {
        int best = 0;
        qint64 best_area = -1;
        for (int i = 0; i < count; ++i) {
            if (!reader.jumpToImage(i)) break;
            const QSize size = reader.size();
            const qint64 area = static_cast<qint64>(size.width()) * size.height();
            if (area > best_area) {
                best = i;
                best_area = area;
            }
        }
        if (!reader.jumpToImage(best)) return reader.errorString().toStdString();
    }

    QImage image;
    if (!reader.read(&image) || image.isNull()) return reader.errorString().toStdString();
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return std::string("conversione in RGBA non riuscita");
    return rgba;
}

QImage fit_tray_image(const QImage& image) {
    if (image.width() > tray_image_size || image.height() > tray_image_size) {
        return lanczos_resize(image, tray_image_size, tray_image_size);
    }
    return image;
}

QImage load_tray_image(const IconPlaces& places, const IconLogFn& log) {
    const std::optional<QString> path = get_app_icon_path(places, log);
    if (path && QFileInfo::exists(*path)) {
        auto read = read_icon_image(*path);
        if (QImage* image = std::get_if<QImage>(&read)) {
            QImage fitted = fit_tray_image(*image);
            if (!fitted.isNull()) {
                log("Caricata icona tray da: " + path->toStdString());
                return fitted;
            }
            log("Errore nel caricare l'icona: ridimensionamento non riuscito");
        } else {
            log("Errore nel caricare l'icona: " + std::get<std::string>(read));
        }
    } else {
        log("Icona non trovata in: " + (path ? path->toStdString() : std::string(no_path_marker)));
    }
    log("Usando icona di fallback per la tray");
    return draw_fallback_tray_image();
}

}  // namespace salvadex
