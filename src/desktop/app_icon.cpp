#include "desktop/app_icon.h"

#include <array>
#include <system_error>

#include <QDir>
#include <QFileInfo>

#include "ui/path_text.h"

// The generated resource initialiser lives at global scope; a static library drops its object
// file unless something refers to it.
static void init_packed_resources() { Q_INIT_RESOURCE(salvadex); }

namespace salvadex {

namespace {

// The same names in both places, in a different order: among the packed resources the PNG
// comes second, beside the executable last.
constexpr std::array<const char*, 4> packed_names = {"icon.ico", "icon.png", "Icon.ico", "backup.ico"};
constexpr std::array<const char*, 4> beside_exe_names = {"icon.ico", "Icon.ico", "backup.ico", "icon.png"};

void ensure_packed_resources() {
    static const bool done = (init_packed_resources(), true);
    (void)done;
}

}  // namespace

QString resource_path(const IconPlaces& places, const QString& relative_name) {
    if (places.resource_root) {
        if (*places.resource_root == packed_resource_root) {
            ensure_packed_resources();
            return packed_resource_root + relative_name;
        }
        return QDir(*places.resource_root).filePath(relative_name);
    }
    return to_text(places.exe_dir / to_path(relative_name));
}

std::optional<QString> get_app_icon_path(const IconPlaces& places, const IconLogFn& log) {
    for (const char* name : packed_names) {
        const QString path = resource_path(places, QString::fromLatin1(name));
        if (QFileInfo::exists(path)) {
            log("Trovata icona come risorsa: " + path.toStdString());
            return path;
        }
    }

    try {
        for (const char* name : beside_exe_names) {
            const std::filesystem::path candidate = places.exe_dir / name;
            // The throwing form: a folder that cannot be examined is an error, not "absent".
            if (std::filesystem::exists(candidate)) {
                const QString path = to_text(candidate);
                log("Trovata icona accanto all'exe: " + path.toStdString());
                return path;
            }
        }
    } catch (const std::exception& e) {
        log(std::string("Errore nel cercare icona accanto all'exe: ") + e.what());
    }

    log("Nessuna icona personalizzata trovata");
    return std::nullopt;
}

}  // namespace salvadex
