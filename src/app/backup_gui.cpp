// Entry point: one controller, run until its window closes.
#include <QApplication>

#include "app/program.h"

int main(int argc, char** argv) {
    QApplication qt_app(argc, argv);
    return salvadex::run_salvadex();
}
