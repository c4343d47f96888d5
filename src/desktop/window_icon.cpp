#include "desktop/window_icon.h"

#include <exception>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

namespace salvadex {

namespace {

void try_set_window_icon(QWidget& window, const IconPlaces& places, const IconLogFn& log) {
    const std::optional<QString> path = get_app_icon_path(places, log);
    if (!path || !QFileInfo::exists(*path)) return;

    if (path->endsWith(QLatin1String(".ico"), Qt::CaseInsensitive)) {
        // Every image of the file, so each place that shows the icon picks its own size.
        const QIcon icon(*path);
        if (icon.isNull() || icon.availableSizes().isEmpty()) return;
        window.setWindowIcon(icon);
        return;
    }
    QPixmap picture;
    if (!picture.load(*path)) return;
    const QIcon icon(picture);
    QApplication::setWindowIcon(icon);
    window.setWindowIcon(icon);
}

}  // namespace

void set_window_icon(QWidget& window, const IconPlaces& places, const IconLogFn& log) {
    try {
        try_set_window_icon(window, places, log);
    } catch (const std::exception&) {
        // The window keeps the platform's default icon.
    }
}

}  // namespace salvadex
