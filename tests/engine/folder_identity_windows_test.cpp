// Which folder is which on Windows: the \\?\ form of the user's paths, lineages read through the
// system's own path of a folder, and the refusal of a destination inside the source.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/backup_error.h"
#include "engine/folder_identity_windows.h"
#include "engine/long_path_windows.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace salvadex {
namespace {

std::string utf8(const fs::path& p) { return path_to_utf8(p); }

TEST(LongPathForm, UserPathsBecomeTheirLongForm) {
    struct Case {
        const char* given;
        const wchar_t* expected;
    } cases[] = {
        {"C:\\Dati\\Lavoro", L"\\\\?\\C:\\Dati\\Lavoro"},
        {"C:/Dati/Lavoro/", L"\\\\?\\C:\\Dati\\Lavoro\\"},
        {"C:\\Dati\\.\\bozze\\..\\Lavoro", L"\\\\?\\C:\\Dati\\Lavoro"},
        {"\\\\server\\share\\Dati", L"\\\\?\\UNC\\server\\share\\Dati"},
        {"//server/share/Dati", L"\\\\?\\UNC\\server\\share\\Dati"},
        {"\\\\?\\C:\\già\\lungo", L"\\\\?\\C:\\già\\lungo"},
        {"C:\\Città\\€", L"\\\\?\\C:\\Città\\€"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(long_path_form(c.given), std::wstring(c.expected));
    }
    // An empty result stands for input that gives no path: nothing at all, or bytes such as 0xFF
    // that cannot occur in UTF-8.
    EXPECT_EQ(long_path_form(""), L"");
    EXPECT_EQ(long_path_form("\xff\xfe"), L"") << "no UTF-8";
}

TEST(LongPathForm, ARelativePathIsTakenFromTheCurrentFolder) {
    const std::wstring here = fs::current_path().native();
    const std::wstring got = long_path_form("dati");
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(got.rfind(L"\\\\?\\", 0), 0u);
    EXPECT_NE(got.find(here), std::wstring::npos);
    // Five characters are the separator and the four letters of "dati".
    EXPECT_EQ(got.substr(got.size() - 5), L"\\dati");
}

class FolderIdentityWindows : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::make_temp_folder("salvadex-identity");
        fs::create_directories(root_ / "sorgente" / "a" / "b");
        fs::create_directories(root_ / "altro");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(FolderIdentityWindows, ALineageRunsFromTheFolderUpToTheVolumesRoot) {
    const NamedFolder deep = open_with_lineage(utf8(root_ / "sorgente" / "a" / "b"));
    const NamedFolder top = open_with_lineage(utf8(root_ / "sorgente"));
    const NamedFolder drive = open_with_lineage(utf8(root_.root_path()));
    // The folders b, a, sorgente and the temp folder holding them already make four entries.
    ASSERT_GE(deep.lineage.size(), 4u);
    EXPECT_EQ(deep.lineage.front(), deep.id);
    EXPECT_TRUE(lies_in(deep.lineage, top.id));
    EXPECT_EQ(deep.lineage.back(), drive.id) << "the lineage ends at the volume's root";
    EXPECT_EQ(drive.lineage.size(), 1u);
    // Each folder's lineage is its own identity on top of its parent's.
    const NamedFolder a = open_with_lineage(utf8(root_ / "sorgente" / "a"));
    EXPECT_EQ(deep.lineage, lineage_below(a.lineage, deep.id));
    // Containment runs one way: a lineage only climbs, so the upper folder's does not contain what
    // lies below it.
    EXPECT_FALSE(lies_in(top.lineage, deep.id));
}

TEST_F(FolderIdentityWindows, OneFolderHowEverItIsSpelt) {
    const FolderId id = open_with_lineage(utf8(root_ / "sorgente")).id;
    std::string upper = utf8(root_ / "SORGENTE");
    std::string slashes = utf8(root_) + "/sorgente/";
    // Each ".." undoes the part before it: altro/.. returns to the temp folder and a/.. to
    // sorgente.
    std::string dots = utf8(root_ / "altro" / ".." / "sorgente" / "a" / "..");
    for (const std::string& spelling : {upper, slashes, dots}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(open_with_lineage(spelling).id, id);
    }
}

TEST_F(FolderIdentityWindows, OpeningWhatIsNoFolderFailsWithTheReason) {
    // The file is created with share mode 0, so its handle is closed at once; left open, it would
    // make the next open fail with a sharing violation instead of ERROR_DIRECTORY.
    fs::path file = root_ / "file.txt";
    ::CloseHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(open_named_folder(utf8(file)));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_FALSE(open_named_folder(utf8(root_ / "manca")));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Where open_named_folder leaves its reason in the last error, open_with_lineage throws, and
    // the exception must carry both the path as given and the system's error number.
    try {
        open_with_lineage(utf8(root_ / "manca"));
        ADD_FAILURE() << "a missing folder opened";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find(utf8(root_ / "manca")), std::string::npos) << e.what();
        EXPECT_EQ(e.error_number(), int(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(FolderIdentityWindows, ADestinationInsideTheSourceIsRefusedHoweverItIsGiven) {
    const Lineage source = open_with_lineage(utf8(root_ / "sorgente")).lineage;
    // The source itself counts as inside. The case through altro/.. also ends in a folder that
    // does not exist, since b lies under sorgente/a, so dots and a missing tail are judged
    // together. altro is accepted although it shares every ancestor of the source.
    struct Case {
        std::string destination;
        bool refused;
    } cases[] = {
        {utf8(root_ / "sorgente"), true},
        {utf8(root_ / "Sorgente" / "a"), true},
        {utf8(root_ / "sorgente" / "nuova" / "ancora"), true},  // not there yet: judged where it would be made
        {utf8(root_) + "/altro/../sorgente/b", true},
        {utf8(root_ / "altro"), false},
        {utf8(root_ / "altro" / "nuova"), false},
        {utf8(root_), false},  // the folder holding the source is another matter: retention guards it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        if (c.refused) {
            EXPECT_THROW(refuse_destination_in_source(c.destination, source), BackupError);
        } else {
            EXPECT_NO_THROW(refuse_destination_in_source(c.destination, source));
        }
    }
}

TEST_F(FolderIdentityWindows, FoldersBeyondMaxPathHaveLineagesToo) {
    const std::wstring name(60, L'x');
    fs::path deep = root_;
    // Six names of 60 characters with their separators add 366, beyond the 260 of MAX_PATH by
    // themselves, while each name stays within the limit for one component. This only builds text
    // and touches no disk.
    for (int i = 0; i < 6; ++i) deep /= name;
    // Made and removed through the long form: std::filesystem under mingw stops at MAX_PATH.
    struct DeepFolders {
        std::wstring at;
        int made = 0;
        // Runs on every way out of the test, including a failed ASSERT, a skip or an exception. It
        // goes from the deepest folder upwards, because RemoveDirectoryW takes only empty folders,
        // and cuts the last name off the path after each one.
        ~DeepFolders() {
            for (; made > 0; --made) {
                ::RemoveDirectoryW(at.c_str());
                at.resize(at.rfind(L'\\'));
            }
        }
    } folders{long_path_form(utf8(root_))};
    for (int i = 0; i < 6; ++i) {
        folders.at += L"\\" + name;
        ASSERT_TRUE(::CreateDirectoryW(folders.at.c_str(), nullptr)) << ::GetLastError();
        ++folders.made;
    }
    ASSERT_GT(folders.at.size(), size_t(MAX_PATH));
    // Declared after the folders guard, so it is destroyed before the guard starts removing the
    // tree.
    NamedFolder folder;
    try {
        folder = open_with_lineage(utf8(deep));
    } catch (const BackupError& e) {
        // Both conditions must hold for the skip; another error, or this one on real Windows, is
        // thrown again and fails the test.
        if (test::under_wine() && e.error_number() == int(ERROR_MORE_DATA))
            GTEST_SKIP() << "wine 8's GetFinalPathNameByHandleW answers ERROR_MORE_DATA beyond MAX_PATH";
        throw;
    }
    const NamedFolder root = open_with_lineage(utf8(root_));
    EXPECT_TRUE(lies_in(folder.lineage, root.id));
    // One entry per level: the six nested folders stand on top of the temp folder's own lineage.
    EXPECT_EQ(folder.lineage.size(), root.lineage.size() + 6);
    // Here the temp folder plays the source, and "dest" does not exist yet, so the refusal has to
    // work from a parent beyond MAX_PATH.
    EXPECT_THROW(refuse_destination_in_source(utf8(deep / "dest"), root.lineage), BackupError);
}

}  // namespace
}  // namespace salvadex
