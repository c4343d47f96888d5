// Where the application icon is looked for: among the resources packed into the program, then
// beside the executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QString>

namespace salvadex {

using IconLogFn = std::function<void(const std::string&)>;

// The resource root of the program itself: the Qt resources linked into it.
inline const QString packed_resource_root = QStringLiteral(":/");

struct IconPlaces {
    // The folder of resources packed with the executable; none when it has no such folder.
    std::optional<QString> resource_root = packed_resource_root;
    // The folder that holds the executable.
    std::filesystem::path exe_dir;
};

// The name inside the packed resources; beside the executable when there are none.
QString resource_path(const IconPlaces& places, const QString& relative_name);

// The first icon file found (packed resources first, then beside the executable), or none.
// Logs where it was found, or that none was.
std::optional<QString> get_app_icon_path(const IconPlaces& places, const IconLogFn& log);

}  // namespace salvadex
