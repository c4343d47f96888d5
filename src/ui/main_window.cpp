#include "ui/main_window.h"

#include <QCloseEvent>

#include "ui/guarded_call.h"
#include "ui/window_styles.h"

namespace salvadex {

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QString::fromUtf8(captions::window_title));
    resize(initial_width, initial_height);
    setMinimumSize(min_width, min_height);
    // A plain QWidget paints a style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#root { background-color: %1; }").arg(QLatin1String(colours::window_bg)));
}

void MainWindow::apply_looks(const QString& font_family) {
    setStyleSheet(window_style_sheet(font_family));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The handler decides: it saves the run state and hides the window itself.
    event->ignore();
    if (on_close_request) {
        run_guarded("Errore nella chiusura della finestra", on_close_request);
    } else {
        event->accept();
    }
}

}  // namespace salvadex
