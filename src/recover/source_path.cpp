/*
 * Turns the text of a path into names joined by '/', relative to the source, by working on the
 * text alone: the disk is not consulted. The refusals come first, each returning at once with rel
 * still empty. Then the path is cut into names, and an absolute one must begin with the source's
 * own names, which are taken off.
 */
#include "recover/source_path.h"

#include <vector>

#include "settings/utf8_text.h"

namespace salvadex::recover {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Empty parts are kept: "/a//b" gives "", "a", "", "b". plain_parts drops them.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (!is_separator(c)) {
            part += c;
            continue;
        }
        parts.push_back(std::move(part));
        part.clear();
    }
    parts.push_back(std::move(part));
    return parts;
}

bool is_absolute(const std::string& text) {
#ifdef _WIN32
    // A colon in second place is enough, so "C:x" counts as absolute too, as does a leading
    // separator.
    return (text.size() >= 2 && text[1] == ':') || (!text.empty() && is_separator(text[0]));
#else
    return !text.empty() && text[0] == '/';
#endif
}

// Two names of a path are the same name; Windows' letter case does not count (ASCII).
bool same_part(const std::string& a, const std::string& b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
#else
    return a == b;
#endif
}

// The names of a path without "." and empty parts; false when ".." is among them.
bool plain_parts(const std::string& text, std::vector<std::string>& out) {
    for (std::string& p : split(text)) {
        if (p.empty() || p == ".") continue;
        if (p == "..") return false;
        out.push_back(std::move(p));
    }
    return true;
}

}  // namespace

bool is_plain_utf8(const std::string& text) {
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
        uint32_t cp = 0;
        n = utf8_at(text, i, cp);
        // A length of 0 marks invalid bytes; returning here also keeps the loop from standing
        // still.
        if (n == 0 || cp == '\n' || cp == '\r') return false;
    }
    return true;
}

SourcePath path_in_source(const std::string& source, const std::string& given) {
    SourcePath out;
    if (given.empty()) {
        out.error = "Indica il percorso di un file o di una cartella della sorgente.";
        return out;
    }
    // is_plain_utf8 would refuse these too, but the user would then be told of bad UTF-8 instead
    // of the newline.
    if (given.find('\n') != std::string::npos || given.find('\r') != std::string::npos) {
        out.error = "Il percorso non può contenere un a capo.";
        return out;
    }
    if (!is_plain_utf8(given)) {
        out.error = "Il percorso non è un testo UTF-8 valido.";
        return out;
    }
    std::vector<std::string> parts;
    if (!plain_parts(given, parts)) {
        out.error = "Il percorso " + given + " contiene \"..\": indica un percorso dentro la cartella sorgente " + source + ".";
        return out;
    }
    if (is_absolute(given)) {
        // Compared name by name, as written: the source as configured, the path as given.
        std::vector<std::string> root;
        plain_parts(source, root);
        bool inside = parts.size() >= root.size();
        // Whole names are compared, so "/dati/foto2" is not inside "/dati/foto". With source
        // "/home/dati", "/home/dati/a/b.txt" loses two names and leaves "a/b.txt"; the source
        // itself leaves "".
        for (size_t i = 0; inside && i < root.size(); ++i) inside = same_part(parts[i], root[i]);
        // An empty source has no names to compare, so without this test every absolute path would
        // pass as inside it.
        if (!inside || source.empty()) {
            out.error = "Il percorso " + given + " è fuori dalla cartella sorgente " + source + ".";
            return out;
        }
        parts.erase(parts.begin(), parts.begin() + long(root.size()));
    }
    for (const std::string& p : parts) out.rel += (out.rel.empty() ? "" : "/") + p;
    return out;
}

}  // namespace salvadex::recover
