// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/<name in lower case>.desktop, which desktop
// sessions run at logon unless it says Hidden=true or X-GNOME-Autostart-enabled=false.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/autostart.h"
#include "settings/file_read.h"
#include "settings/file_write.h"

namespace salvadex {

namespace {

namespace fs = std::filesystem;

AutostartError os_failure(int err, const std::string& path) {
    return AutostartError(std::string(std::strerror(err)) + ": '" + path + "'");
}

std::string entry_file(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw AutostartError("nome della voce non valido: '" + name + "'");
    }
    std::string file = name;
    for (char& c : file) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return folder + "/" + file + ".desktop";
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len;
        unsigned min;
        unsigned code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The escapes every string value of a desktop entry file takes, applied before (when reading:
// undone before) the Exec key's own quoting.
std::string escape_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

std::string unescape_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // Any other pair is left for the Exec quoting to judge ("\$" written by hand).
            default: out += '\\', out += next;
        }
    }
    return out;
}

// The arguments of an Exec value by the Desktop Entry rules; nullopt when the value breaks them
// or holds a field code (%f, %U, ...), which the launcher would replace.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
    constexpr std::string_view reserved = "\t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (exec[i] == '"') {
            ++i;
            for (;;) {
                if (i >= exec.size()) return std::nullopt;  // no closing quote
                const char c = exec[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (i >= exec.size()) return std::nullopt;
                    const char e = exec[i++];
                    if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
                    arg += e;
                } else if (c == '%') {
                    if (i >= exec.size() || exec[i] != '%') return std::nullopt;
                    ++i;
                    arg += '%';
                } else {
                    arg += c;
                }
            }
            if (i < exec.size() && exec[i] != ' ') return std::nullopt;  // "a"b
        } else {
            while (i < exec.size() && exec[i] != ' ') {
                const char c = exec[i++];
                if (reserved.find(c) != std::string_view::npos) return std::nullopt;
                if (c == '%') {
                    if (i >= exec.size() || exec[i] != '%') return std::nullopt;
                    ++i;
                }
                arg += c;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Entries are a few lines; anything larger is not one of ours.
constexpr std::uintmax_t kMaxEntrySize = 1u << 20;

// Reads the whole file; nullopt when it (or its folder) does not exist. Only a regular file is
// read, so a pipe in its place cannot block the window's start-up.
std::optional<std::string> read_entry_file(const std::string& path) {
    if (std::optional<std::string> bytes = read_regular_file(path, kMaxEntrySize)) return bytes;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw os_failure(errno, path);
    }
    throw AutostartError("voce di avvio illeggibile: '" + path + "'");
}

struct EntryKeys {
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
    std::optional<std::string> gnome_enabled;
};

// The keys of the [Desktop Entry] group that decide whether and what the session starts.
EntryKeys parse_entry(const std::string& bytes) {
    EntryKeys keys;
    bool in_entry = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Exec") keys.exec = unescape_value(value);
        else if (key == "Hidden") keys.hidden = std::string(value);
        else if (key == "X-GNOME-Autostart-enabled") keys.gnome_enabled = std::string(value);
    }
    return keys;
}

bool says(const std::optional<std::string>& value, bool flag) {
    if (!value) return false;
    std::string_view v = *value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return flag ? (v == "true" || v == "1") : (v == "false" || v == "0");
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw AutostartError("cartella home non trovata");
}

}  // namespace

std::string autostart_key_path() {
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && config[0] == '/' ? std::string(config) : home_folder() + "/.config";
    return base + "/autostart";
}

std::string running_executable_path() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw os_failure(errno, "/proc/self/exe");
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string autostart_command_for(const std::string& exe_path) {
    if (!valid_utf8(exe_path)) throw AutostartError("il percorso non è un testo UTF-8: '" + exe_path + "'");
    std::string command = "\"";
    for (const char c : exe_path) {
        const auto u = static_cast<unsigned char>(c);
        // A desktop entry holds no control characters but the escaped tab, newline and return.
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) {
            throw AutostartError("il percorso contiene un carattere di controllo: '" + exe_path + "'");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') command += '\\';
        if (c == '%') command += '%';  // a single one would start a field code
        command += c;
    }
    return command + "\"";
}

bool autostart_command_names(const std::string& command, const std::string& exe_path) {
    const std::optional<std::vector<std::string>> args = exec_arguments(command);
    return args && args->size() == 1 && (*args)[0] == exe_path;
}

AutostartValue read_autostart_value(const std::string& key_path, const std::string& name) {
    const std::string path = entry_file(key_path, name);
    const std::optional<std::string> bytes = read_entry_file(path);
    if (!bytes) return {};
    const EntryKeys keys = parse_entry(*bytes);
    // Switched off by the user or the session: present, but it starts nothing.
    if (!keys.exec || says(keys.hidden, true) || says(keys.gnome_enabled, false)) {
        return {AutostartValue::Kind::other, {}};
    }
    return {AutostartValue::Kind::text, *keys.exec};
}

void write_autostart_value(const std::string& key_path, const std::string& name, const std::string& command) {
    const std::string path = entry_file(key_path, name);
    std::error_code ec;
    fs::create_directories(key_path, ec);
    if (ec) throw AutostartError(ec.message() + ": '" + key_path + "'");
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" + escape_value(name) + "\n"
                             "Exec=" + escape_value(command) + "\n"
                             "Icon=salvadex\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    ec = write_file_atomically(path, text);
    if (ec) throw AutostartError(ec.message() + ": '" + path + "'");
}

bool delete_autostart_value(const std::string& key_path, const std::string& name) {
    const std::string path = entry_file(key_path, name);
    // The entry is removed from the folder opened here, as the entry it is: a link goes, never
    // what it points to.
    const int folder = ::open(key_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw os_failure(errno, key_path);
    }
    const std::string file = fs::path(path).filename().string();
    const int removed = ::unlinkat(folder, file.c_str(), 0);
    const int err = errno;
    ::close(folder);
    if (removed == 0) return true;
    if (err == ENOENT || err == ENOTDIR) return false;
    throw os_failure(err, path);
}

}  // namespace salvadex
