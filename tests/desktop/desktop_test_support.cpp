/*
 * Builds the scratch folders, files and images that the desktop tests work on, with ICO files put
 * together byte by byte. ico_bytes encodes the entries first, through png_bytes or dib_bytes,
 * because the directory it writes next must give the size and offset of each payload. The put
 * helpers write numbers low byte first, as the ICO format wants, whatever the machine's own byte
 * order.
 */
#include "desktop/desktop_test_support.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#include <QBuffer>

#include "support/test_platform.h"

namespace salvadex::test {

namespace {

void put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// BITMAPINFOHEADER with the doubled height of an icon, BGRA rows bottom-up, then the AND mask
// (all zero: the alpha channel decides).
QByteArray dib_bytes(const QImage& source) {
    // RGBA8888 fixes the bytes in memory as R, G, B, A on any machine; the swap to B, G, R below
    // relies on that.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    const int w = image.width();
    const int h = image.height();
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(2 * h));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // BI_RGB
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* p = line + 4 * x;
            out.append(static_cast<char>(p[2]));
            out.append(static_cast<char>(p[1]));
            out.append(static_cast<char>(p[0]));
            out.append(static_cast<char>(p[3]));
        }
    }
    // The mask has one bit per pixel and rows padded to 32 bits: a width of 48 gives (79 / 32) * 4
    // = 8 bytes, not 6.
    const int mask_row = ((w + 31) / 32) * 4;
    out.append(QByteArray(mask_row * h, '\0'));
    return out;
}

}  // namespace

ScratchDir::ScratchDir() : path_(make_temp_folder("salvadex-desktop")) {}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports a file it cannot delete instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::filesystem::path& file, const QByteArray& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

QImage solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray ico_bytes(const std::vector<IcoEntry>& entries) {
    std::vector<QByteArray> payloads;
    for (const IcoEntry& e : entries) payloads.push_back(e.as_png ? png_bytes(e.image) : dib_bytes(e.image));

    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<std::uint16_t>(entries.size()));
    // The first payload follows the 6-byte header and 16 bytes per entry, so with two entries it
    // starts at 38.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QImage& image = entries[i].image;
        // The directory has one byte for each side, in which 0 stands for 256.
        out.append(static_cast<char>(image.width() >= 256 ? 0 : image.width()));
        out.append(static_cast<char>(image.height() >= 256 ? 0 : image.height()));
        out.append('\0');  // colours in the palette
        out.append('\0');  // reserved
        put16(out, 1);     // planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<std::uint32_t>(payloads[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(payloads[i].size());
    }
    // The payloads must keep the order of the directory, or its offsets would point at the wrong
    // images.
    for (const QByteArray& p : payloads) out.append(p);
    return out;
}

}  // namespace salvadex::test
