// One QApplication for the whole test program, on an offscreen screen large enough for the
// 1400 x 1200 window, so pop-up menus are placed exactly where they are asked to be; and this
// test program started again as a child that runs one routine instead of the tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace salvadex {
class MainWindow;
}

namespace salvadex::test {

// A test program started with this variable set runs the named child routine instead of the
// tests (see register_child_routine), and exits with its result.
inline constexpr const char* child_routine_env = "SALVADEX_TEST_CHILD";

// Child routines run after the QApplication exists. Register from a static initialiser.
void register_child_routine(const char* name, std::function<int()> routine);

// Starts this test program again as the child routine `name`, with `extra_env` ("NAME=value"
// each) added to its environment and its standard output going into a pipe whose reading end is
// put in out_fd. Returns the child's pid, or -1 (out_fd then -1 too) when it could not start.
pid_t spawn_child_routine(const char* name, const std::vector<std::string>& extra_env, int& out_fd);

// The program's main window when one is shown, else nullptr.
MainWindow* visible_main_window();

}  // namespace salvadex::test
