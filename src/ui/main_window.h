// The program's one top-level window and the controls that other code changes.
#pragma once

#include <functional>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "ui/caption_button.h"
#include "ui/progress_view.h"
#include "ui/status_label.h"

namespace salvadex {

namespace captions {
inline constexpr const char* window_title = "Salvadex";
inline constexpr const char* title = "\U0001F504 Salvadex";
inline constexpr const char* folders_heading = "Seleziona Cartelle";
inline constexpr const char* source_label = "Cartella da fare il backup:";
inline constexpr const char* dest_label = "Cartella destinazione:";
inline constexpr const char* browse = "Sfoglia";
inline constexpr const char* settings_heading = "Impostazioni";
inline constexpr const char* startup_off = "\U0001F680 Avvia con Windows";
inline constexpr const char* startup_on = "\u2705 Avvio con Windows";
inline constexpr const char* tray = "\U0001F4F1 Minimizza";
inline constexpr const char* options_heading = "Opzioni Backup";
inline constexpr const char* interval_initial = "\u23F0 Backup ogni 5 minuti";
inline constexpr const char* limit_initial = "\U0001F4CA Max 3 backup";
inline constexpr const char* start = "\U0001F504 Avvia Backup";
inline constexpr const char* running = "\U0001F504 Backup in corso...";
inline constexpr const char* stop = "\u23F9\uFE0F Ferma Backup";
inline constexpr const char* ready_status = "Pronto per il backup";
inline constexpr const char* reset = "\U0001F5D1\uFE0F Reset Completo";
}  // namespace captions

class MainWindow : public QWidget {
public:
    static constexpr int initial_width = 1400;
    static constexpr int initial_height = 1200;
    static constexpr int min_width = 1100;
    static constexpr int min_height = 900;

    // Title, size, minimum size and background; the contents come later with build_contents.
    MainWindow();

    // Applies the looks of every control for the given font family.
    void apply_looks(const QString& font_family);

    // Builds the sections and rows of the window. Called once.
    void build_contents();

    // Called on the window's close request instead of closing; the handler hides the window.
    std::function<void()> on_close_request;

    // Controls, created by build_contents and owned by the window.
    QLabel* title_label = nullptr;
    QLineEdit* source_entry = nullptr;
    QLineEdit* dest_entry = nullptr;
    CaptionButton* source_browse_btn = nullptr;
    CaptionButton* dest_browse_btn = nullptr;
    CaptionButton* startup_btn = nullptr;
    CaptionButton* tray_btn = nullptr;
    CaptionButton* backup_interval_btn = nullptr;
    CaptionButton* backup_limit_btn = nullptr;
    CaptionButton* recovery_btn = nullptr;  // opens the recovery window
    CaptionButton* main_btn = nullptr;
    ProgressView* progress_bar = nullptr;
    StatusLabel* status_label = nullptr;
    CaptionButton* reset_btn = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace salvadex
