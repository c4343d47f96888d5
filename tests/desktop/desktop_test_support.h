// Temporary folders, files and hand-made ICO files for the desktop tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace salvadex::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& file, const QByteArray& bytes);

// An image of one colour.
QImage solid(int width, int height, QColor colour);

QByteArray png_bytes(const QImage& image);

// One image of an ICO file: stored as PNG, or as a 32-bit DIB with its AND mask.
struct IcoEntry {
    QImage image;
    bool as_png = true;
};

// An ICO file whose directory lists the entries in the order given.
QByteArray ico_bytes(const std::vector<IcoEntry>& entries);

// The log lines an operation wrote.
struct LogLines {
    std::vector<std::string> lines;
    auto fn() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

}  // namespace salvadex::test
