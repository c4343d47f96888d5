// Reading the icon for the tray: the largest image of an ICO, the fitting to 64 x 64, the log
// lines, and the fallback on every failure.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "desktop/app_icon.h"
#include "desktop/desktop_test_support.h"
#include "desktop/fallback_tray_image.h"
#include "desktop/lanczos_resize.h"
#include "desktop/tray_image.h"
#include "ui/path_text.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::IcoEntry;
using test::LogLines;
using test::ScratchDir;
using test::solid;

// Two routes are tested here: read_icon_image, reached through read_ok, which decodes one file,
// and load_tray_image, which searches an IconPlaces pair, decodes, fits the size and falls back to
// a drawn image. The inputs are mostly bytes generated in scratch folders that start empty, so
// each test decides what the search can find. Images are compared as RGBA pixels, and the log
// lines with their order, because the Italian messages are part of the expected behaviour.
QImage read_ok(const QString& path) {
    auto read = read_icon_image(path);
    // The result holds either an error text or an image. get_if gives null for the image case, so
    // the std::get further down cannot throw.
    if (auto* error = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << "reading " << path.toStdString() << ": " << *error;
        // ADD_FAILURE does not end the test, so a null image goes back and the caller's size
        // checks fail as well.
        return {};
    }
    return std::get<QImage>(read);
}

// Both sides are converted first, so a difference in storage format alone does not count. Images
// of different sizes are unequal, but two null images would be equal.
bool same_pixels(const QImage& a, const QImage& b) {
    return a.convertToFormat(QImage::Format_RGBA8888) == b.convertToFormat(QImage::Format_RGBA8888);
}

// The place of the largest image varies so that taking the first or the last entry fails at least
// one case. An ICO directory stores a width in one byte and writes 256 as 0, so a reader ranking
// the raw bytes would put that image below the 16 pixel one.
TEST(TrayImage, LargestImageOfAnIcoWhereverItIsListed) {
    const struct {
        const char* name;
        std::vector<IcoEntry> entries;
        QSize size;
        QColor colour;
    } cases[] = {
        {"largest in the middle, as a DIB",
         {{solid(16, 16, Qt::red)}, {solid(48, 48, QColor(0, 200, 0, 255)), false}, {solid(32, 32, Qt::blue)}},
         {48, 48}, QColor(0, 200, 0, 255)},
        {"largest last, 256 listed as 0",
         {{solid(16, 16, Qt::red)}, {solid(64, 64, Qt::blue)}, {solid(256, 256, QColor(10, 20, 30, 200))}},
         {256, 256}, QColor(10, 20, 30, 200)},
        {"largest first", {{solid(128, 128, Qt::yellow)}, {solid(16, 16, Qt::red), false}}, {128, 128}, Qt::yellow},
        {"one image", {{solid(24, 24, Qt::cyan), false}}, {24, 24}, Qt::cyan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        test::write_bytes(dir / "icon.ico", test::ico_bytes(c.entries));
        const QImage image = read_ok(to_text(dir / "icon.ico"));
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        // Every image in a case is one solid colour of its own, so the centre pixel tells which
        // was chosen. The 256 case has alpha 200, so lost transparency shows too.
        EXPECT_EQ(image.pixelColor(c.size.width() / 2, c.size.height() / 2), c.colour);
    }
}

TEST(TrayImage, ThePackedIconGivesItsLargestImage) {
    const QImage image = read_ok(QStringLiteral(":/icon.ico"));
    ASSERT_EQ(image.size(), QSize(256, 256));
    const QImage drawn(QStringLiteral(SALVADEX_SOURCE_DIR "/resources/icons/hicolor/256x256/apps/salvadex.png"));
    // QImage reports a file it can't load only by being null. Stopping here separates a missing
    // drawing from a real pixel difference.
    ASSERT_FALSE(drawn.isNull());
    EXPECT_TRUE(same_pixels(image, drawn)) << "the 256 px image of the ICO is the 256 px drawing";
}

// One side over 64 is enough to resize, and the proportions are not kept: 65 x 10 becomes 64 x 64,
// while 64 x 64 and anything smaller pass through unchanged.
TEST(TrayImage, OnlyImagesOverSixtyFourAreResizedToExactlySixtyFour) {
    QImage pattern(100, 50, QImage::Format_RGBA8888);
    for (int y = 0; y < 50; ++y) {
        // The channels stay in range (99 * 2 = 198, 49 * 5 = 245) and no two pixels are alike, so
        // a shifted or swapped axis changes the result.
        for (int x = 0; x < 100; ++x) pattern.setPixelColor(x, y, QColor(x * 2, y * 5, 100, 255));
    }
    QImage small(32, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 32; ++y) {
        // Alpha runs from 255 down to 224, so an image that should pass through untouched also
        // proves that its transparency survives.
        for (int x = 0; x < 32; ++x) small.setPixelColor(x, y, QColor(x * 8, y * 8, 7, 255 - x));
    }
    const struct {
        const char* name;
        QImage in;
        QSize out;
        bool resized;
    } cases[] = {
        {"256 shrinks to 64", solid(256, 256, Qt::blue), {64, 64}, true},
        {"100 x 50 is stretched to 64 x 64", pattern, {64, 64}, true},
        {"32 stays as it is", small, {32, 32}, false},
        {"exactly 64 stays", solid(64, 64, Qt::red), {64, 64}, false},
        {"65 x 10 goes to 64 x 64", solid(65, 10, Qt::green), {64, 64}, true},
        {"10 x 65 goes to 64 x 64", solid(10, 65, Qt::green), {64, 64}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is put in the packed folder, which leaves the file beside the executable as the
        // one to be found.
        ScratchDir packed;
        ScratchDir exe;
        test::write_bytes(exe / "icon.png", test::png_bytes(c.in));
        LogLines log;
        const QImage image = load_tray_image(IconPlaces{to_text(packed.path()), exe.path()}, log.fn());
        EXPECT_EQ(image.size(), c.out);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        // The expected image comes from lanczos_resize itself: this checks that the loader uses
        // that filter on the whole image, not that the filter is right. PNG is lossless, so the
        // unresized cases can be compared with the input directly.
        const QImage expected = c.resized ? lanczos_resize(c.in, 64, 64) : c.in;
        EXPECT_TRUE(same_pixels(image, expected));
        const std::string path = (exe / "icon.png").string();
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Trovata icona accanto all'exe: " + path,
                                                       "Caricata icona tray da: " + path}));
    }
}

TEST(TrayImage, TheProgramsOwnIconBecomesA64PixelTrayImage) {
    ScratchDir exe;
    LogLines log;
    const QImage image = load_tray_image(IconPlaces{packed_resource_root, exe.path()}, log.fn());
    EXPECT_EQ(image.size(), QSize(64, 64));
    // The pixels are compared as well as the size, so a load that ended in the drawn fallback
    // can't pass as the real icon.
    EXPECT_FALSE(same_pixels(image, draw_fallback_tray_image()));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Trovata icona come risorsa: :/icon.ico",
                                                   "Caricata icona tray da: :/icon.ico"}));
}

TEST(TrayImage, NoIconAnywhereDrawsTheFallback) {
    ScratchDir packed;
    ScratchDir exe;
    LogLines log;
    const QImage image = load_tray_image(IconPlaces{to_text(packed.path()), exe.path()}, log.fn());
    EXPECT_TRUE(same_pixels(image, draw_fallback_tray_image()));
    // The search reports first, then the loader, which writes a placeholder where a path would be,
    // then the fallback.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Nessuna icona personalizzata trovata",
                                                   "Icona non trovata in: (nessun percorso)",
                                                   "Usando icona di fallback per la tray"}));
}

// The cuts fall at telling points. The ICO keeps 60 bytes, of which the header and one directory
// entry take 22, leaving at most 38 of a 40 byte DIB header. The PNG keeps 40: signature and IHDR
// fill 33, so the size is readable but no pixel data follows.
TEST(TrayImage, UnreadableFilesLogTheErrorAndDrawTheFallback) {
    const struct {
        const char* name;
        const char* file;
        QByteArray bytes;
        bool folder;
    } cases[] = {
        {"garbage named .ico", "icon.ico", QByteArray("this is not an icon at all"), false},
        {"an ICO cut short", "icon.ico",
         test::ico_bytes({{solid(48, 48, Qt::red), false}}).left(60), false},
        {"a PNG cut short", "icon.png", test::png_bytes(solid(100, 100, Qt::red)).left(40), false},
        {"empty file", "backup.ico", QByteArray(), false},
        {"a folder named like the icon", "icon.ico", QByteArray(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir packed;
        ScratchDir exe;
        if (c.folder) {
            fs::create_directories(exe / c.file);
        } else {
            test::write_bytes(exe / c.file, c.bytes);
        }
        LogLines log;
        const QImage image = load_tray_image(IconPlaces{to_text(packed.path()), exe.path()}, log.fn());
        EXPECT_TRUE(same_pixels(image, draw_fallback_tray_image()));
        // Stops the test here if the count is wrong, since the lines are indexed below.
        ASSERT_EQ(log.lines.size(), 3u);
        // The search goes by name and does not judge the content, so even garbage or a folder is
        // reported as found before the error.
        EXPECT_EQ(log.lines[0], "Trovata icona accanto all'exe: " + (exe / c.file).string());
        const std::string prefix = "Errore nel caricare l'icona: ";
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The error text after the prefix is left open and must just not be empty.
        EXPECT_EQ(log.lines[1].rfind(prefix, 0), 0u) << log.lines[1];
        EXPECT_GT(log.lines[1].size(), prefix.size()) << "the error text is given";
        EXPECT_EQ(log.lines[2], "Usando icona di fallback per la tray");
    }
}

}  // namespace
}  // namespace salvadex
