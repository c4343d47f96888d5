/*
 * Runs two pop-up menus, each held from the click that builds it until it is discarded. A toggle
 * builds the menu and connects its actions to the set methods, which store the choice, save the
 * record, change the button's caption and discard the menu. The load methods only set captions.
 */
#include "ui/choice_menus.h"

#include "settings/backup_choices.h"
#include "ui/guarded_call.h"

namespace salvadex {

namespace {
constexpr const char* menu_failure = "Errore nella scelta dal menu";
}

ChoiceMenus::ChoiceMenus(QWidget* owner, CaptionButton* interval_btn, CaptionButton* limit_btn,
                         ConfigStore& config)
    : owner_(owner), interval_btn_(interval_btn), limit_btn_(limit_btn), config_(config) {}

// The actions' handlers capture this, while the menus belong to the window and could outlive it,
// so both are discarded here.
ChoiceMenus::~ChoiceMenus() {
    discard(interval_menu_);
    discard(limit_menu_);
}

void ChoiceMenus::discard(QPointer<QMenu>& menu) {
    if (!menu) return;
    menu->hide();
    // Later, not now: the menu may be in the middle of emitting the action that led here.
    menu->deleteLater();
    // Cleared at once, though the menu is deleted later, so the next click builds a new one.
    menu = nullptr;
}

QMenu* ChoiceMenus::build_menu() {
    auto* menu = new QMenu(owner_);
    menu->setTearOffEnabled(false);
    return menu;
}

// A menu closed by clicking elsewhere is still held, so the next click only discards it and the
// one after shows a new menu.
void ChoiceMenus::toggle_backup_interval() {
    if (interval_menu_) {
        discard(interval_menu_);
        return;
    }
    interval_menu_ = build_menu();
    for (const IntervalChoice& row : interval_choices()) {
        QAction* action = interval_menu_->addAction(QString::fromStdString(row.label));
        // The row is captured by value, so the handler does not depend on the list after this
        // loop.
        QObject::connect(action, &QAction::triggered, owner_,
                         guarded(menu_failure, [this, row] { set_backup_interval(row.hours, row.label); }));
    }
    // Placed from the button's place on screen now, so a moved window still gets it right below.
    interval_menu_->popup(interval_btn_->mapToGlobal(QPoint(0, interval_btn_->height())));
}

void ChoiceMenus::toggle_backup_limit() {
    if (limit_menu_) {
        discard(limit_menu_);
        return;
    }
    limit_menu_ = build_menu();
    for (const std::string& label : limit_choices()) {
        QAction* action = limit_menu_->addAction(QString::fromStdString(label));
        QObject::connect(action, &QAction::triggered, owner_,
                         guarded(menu_failure, [this, label] { set_backup_limit(label); }));
    }
    QAction* history = limit_menu_->addAction(QString::fromUtf8(kHistoryLabel));
    QObject::connect(history, &QAction::triggered, owner_, guarded(menu_failure, [this] { set_backup_history(); }));
    limit_menu_->popup(limit_btn_->mapToGlobal(QPoint(0, limit_btn_->height())));
}

void ChoiceMenus::set_backup_interval(const Json& hours, const std::string& label) {
    const IntervalSetting setting = clamp_backup_interval(hours, label);
    // The clamped hours are stored, not the ones passed in, and the caption uses the label that
    // came back with them.
    config_.set("backup_interval_hours", setting.hours);
    config_.save_config();
    // Caption and menu change last, so an exception while storing leaves both as they were.
    interval_btn_->setText(QString::fromStdString(backup_interval_caption(setting.label)));
    discard(interval_menu_);
}

void ChoiceMenus::set_backup_limit(const std::string& label) {
    const std::optional<LimitSetting> setting = parse_backup_limit(label);
    if (!setting) return;  // not a whole number: nothing changes, the menu stays held
    // Both at once: a run reading the record meanwhile sees the one choice or the other.
    config_.with_lock([&](Json& record) {
        record["backup_limit"] = setting->limit;
        record[kBackupHistoryKey] = false;
    });
    config_.save_config();
    limit_btn_->setText(QString::fromStdString(backup_limit_caption(Json(setting->label))));
    discard(limit_menu_);
}

// Only the flag is written; set_backup_limit turns it off again when a number is chosen.
void ChoiceMenus::set_backup_history() {
    config_.set(kBackupHistoryKey, true);
    config_.save_config();
    limit_btn_->setText(QString::fromStdString(backup_history_caption()));
    discard(limit_menu_);
}

void ChoiceMenus::load_backup_interval_config() {
    interval_btn_->setText(QString::fromStdString(startup_interval_caption(config_)));
}

void ChoiceMenus::load_backup_limit_config() {
    limit_btn_->setText(QString::fromStdString(startup_limit_caption(config_)));
}

}  // namespace salvadex
