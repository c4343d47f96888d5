// One owner per configuration: a second taker is refused and told who holds it; the lock goes
// with its holder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/config_owner.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

using Kind = ConfigOwner::Kind;

TEST(ConfigOwner, SecondTakerIsRefusedAndToldWhoHoldsIt) {
    for (const Kind kind : {Kind::window, Kind::tool}) {
        test::TempFolder dir;
        const auto config = dir / "backup_config.json";
        // Owned through a pointer so that reset() can end the ownership halfway through the test,
        // while the folder and the owner file remain.
        auto first = std::make_unique<ConfigOwner>(config, kind);
        ASSERT_TRUE(first->held());
        EXPECT_EQ(first->holder().kind, kind);

        // These takers live in the same process as the holder, so the refusal cannot rest on the
        // process being a different one. Neither kind has precedence: a window is refused by a
        // tool and a tool by a window.
        for (const Kind other : {Kind::window, Kind::tool}) {
            const ConfigOwner second(config, other);
            EXPECT_FALSE(second.held());
            const ConfigOwner::Holder holder = second.holder();
            EXPECT_EQ(holder.kind, kind) << "the refused one names the holder, not itself";
            EXPECT_EQ(holder.pid, first->holder().pid);
            EXPECT_GT(holder.pid, 0);
        }

        // Gone with its holder; the next owner writes itself over the old text.
        first.reset();
        // Takes the other kind, so text left by the first owner cannot pass for the new one.
        const Kind next = kind == Kind::window ? Kind::tool : Kind::window;
        const ConfigOwner again(config, next);
        EXPECT_TRUE(again.held());
        EXPECT_EQ(again.holder().kind, next);
        // Compares the whole file: when "salvadex" follows the longer "salvadex-backup", a
        // leftover tail would show.
        EXPECT_EQ(test::read_bytes(ConfigOwner::owner_file(config)), owner_text(next, again.holder().pid));
    }
}

// The owner file's name is the configuration's full file name plus .owner, so two configurations
// in one folder do not share a lock.
TEST(ConfigOwner, OneLockPerConfigurationFile) {
    test::TempFolder dir;
    const ConfigOwner a(dir / "backup_config.json", Kind::window);
    const ConfigOwner b(dir / "other.json", Kind::window);
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(b.held()) << "another configuration is another owner";
    EXPECT_EQ(ConfigOwner::owner_file(dir / "backup_config.json"), dir / "backup_config.json.owner");
}

TEST(ConfigOwner, OwnerTextSaysWhoOrNothing) {
    struct Case {
        const char* text;
        std::optional<Kind> kind;
        long pid;
    };
    // The final newline is optional. A name with no number, or with one that is negative or has
    // other characters in it, gives neither kind nor pid. An unknown name with a good number keeps
    // the number: "other 12" gives no kind and pid 12.
    const Case cases[] = {
        {"salvadex 42\n", Kind::window, 42},
        {"salvadex-backup 7\n", Kind::tool, 7},
        {"salvadex-backup 7", Kind::tool, 7},
        {"", std::nullopt, 0},
        {"salvadex", std::nullopt, 0},
        {"salvadex 4x\n", std::nullopt, 0},
        {"salvadex -3\n", std::nullopt, 0},
        {"other 12\n", std::nullopt, 12},
    };
    for (const Case& c : cases) {
        const ConfigOwner::Holder holder = parse_owner_text(c.text);
        EXPECT_EQ(holder.kind, c.kind) << c.text;
        EXPECT_EQ(holder.pid, c.pid) << c.text;
    }
    // What owner_text writes must read back, or a refused taker could not name the holder.
    EXPECT_EQ(parse_owner_text(owner_text(Kind::tool, 1234)).kind, Kind::tool);
    EXPECT_EQ(parse_owner_text(owner_text(Kind::window, 1234)).pid, 1234);
}

}  // namespace
}  // namespace salvadex
