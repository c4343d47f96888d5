// Entry point: one controller, run until its window closes.
#include <QApplication>

#include "app/program.h"
#include "desktop/process_setup.h"

int main(int argc, char** argv) {
    // Before the QApplication: Qt fixes the process's DPI awareness as it starts.
    salvadex::setup_dpi_awareness();
    QApplication qt_app(argc, argv);
    return salvadex::run_salvadex();
}
