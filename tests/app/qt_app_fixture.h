// One QApplication for the whole test program, on an offscreen screen large enough for the
// 1400 x 1200 window, so pop-up menus are placed exactly where they are asked to be.
#pragma once

#include <functional>

namespace salvadex::test {

// A test program started with this variable set runs the named child routine instead of the
// tests (see register_child_routine), and exits with its result.
inline constexpr const char* child_routine_env = "SALVADEX_TEST_CHILD";

// Child routines run after the QApplication exists. Register from a static initialiser.
void register_child_routine(const char* name, std::function<int()> routine);

}  // namespace salvadex::test
