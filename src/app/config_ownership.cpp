// One window program per configuration: it owns the configuration from before loading it until
// it closes. A second start on the same configuration asks the first to come forward and ends;
// a start while salvadex-backup runs says so and ends. Since no two programs ever hold one
// configuration live, no save can put an older record over a newer one.
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <QCoreApplication>
#include <QFileSystemWatcher>

#include "app/foreground.h"
#include "app/salvadex_app.h"
#include "settings/file_write.h"
#include "ui/guarded_call.h"
#include "ui/path_text.h"

namespace salvadex {

namespace fs = std::filesystem;

namespace {

// Written by a second start, removed by the owner as its answer.
fs::path show_request_file(const fs::path& config_file) {
    fs::path file = config_file;
    file += ".show";
    return file;
}

}  // namespace

bool SalvadexApp::take_config_ownership() {
    try {
        owner_ = std::make_unique<ConfigOwner>(config_file_, ConfigOwner::Kind::window);
    } catch (const std::exception& e) {
        // No lock file (a folder that refuses it): the program works as before, unguarded.
        log(std::string("Impossibile bloccare la configurazione: ") + e.what());
        return true;
    }
    owns_config_ = owner_->held();
    return owns_config_;
}

void SalvadexApp::hand_over_to_owner() {
    const QString file = to_text(config_file_);
    if (owner_->holder().kind == ConfigOwner::Kind::tool) {
        log("Backup di salvadex-backup in corso su questa configurazione: Salvadex non si avvia");
        dialogs_->error(QStringLiteral("Errore"),
                        QStringLiteral("salvadex-backup sta facendo un backup con questa configurazione (") + file +
                            QStringLiteral(").\nRiapri Salvadex quando avrà finito."));
        return;
    }
    if (ask_owner_to_show()) {
        log("Salvadex è già aperto su questa configurazione: la sua finestra è in primo piano");
        return;
    }
    log("Salvadex è già aperto su questa configurazione ma non risponde");
    dialogs_->info(QStringLiteral("Salvadex"),
                   QStringLiteral("Salvadex è già aperto su questa configurazione (") + file +
                       QStringLiteral(").\nUsa la sua finestra o la sua icona nell'area di notifica."));
}

bool SalvadexApp::ask_owner_to_show() {
    const fs::path request = show_request_file(config_file_);
    allow_foreground_handover();
    if (write_file_atomically(request, std::to_string(QCoreApplication::applicationPid()))) return false;
    // The owner answers from its event loop; one busy for longer is told to the user instead.
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!fs::exists(request, ec) && !ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fs::remove(request, ec);  // unanswered: the owner must not jump forward later
    return false;
}

void SalvadexApp::watch_show_requests() {
    const fs::path request = show_request_file(config_file_);
    std::error_code ec;
    fs::remove(request, ec);  // left by a start that ended while asking: no one waits for it
    fs::path folder = config_file_.parent_path();
    if (folder.empty()) folder = fs::current_path(ec);
    show_requests_ = std::make_unique<QFileSystemWatcher>();
    if (!show_requests_->addPath(to_text(folder))) {
        log("Impossibile sorvegliare la cartella della configurazione: un secondo avvio non porterà "
            "in primo piano questa finestra");
    }
    QObject::connect(show_requests_.get(), &QFileSystemWatcher::directoryChanged, root_.get(),
                     guarded("Errore nel portare in primo piano la finestra", [this] { take_show_request(); }));
}

void SalvadexApp::take_show_request() {
    if (closed_) return;
    std::error_code ec;
    // Removing it is the answer; a change of anything else in the folder finds nothing to remove.
    if (!fs::remove(show_request_file(config_file_), ec)) return;
    log("Secondo avvio sulla stessa configurazione: finestra portata in primo piano");
    restore_from_tray();
}

void SalvadexApp::let_go_of_config() {
    show_requests_.reset();
    // A run or a mirror operation still busy may yet write: the lock then goes with the process.
    if (!worker_active_ && !mirror_busy()) owner_.reset();
}

}  // namespace salvadex
