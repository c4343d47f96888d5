// The interval and retention buttons with their pop-up menus.
#pragma once

#include <string>

#include <QMenu>
#include <QPointer>

#include "settings/config_store.h"
#include "ui/caption_button.h"

namespace salvadex {

class ChoiceMenus {
public:
    // owner: the window that owns the menus; the buttons must outlive this object.
    ChoiceMenus(QWidget* owner, CaptionButton* interval_btn, CaptionButton* limit_btn, ConfigStore& config);
    ~ChoiceMenus();
    ChoiceMenus(const ChoiceMenus&) = delete;
    ChoiceMenus& operator=(const ChoiceMenus&) = delete;

    // Button commands: show a new menu below the button, or discard the held one and show none.
    void toggle_backup_interval();
    void toggle_backup_limit();

    // Apply a choice: store it, save, update the caption, discard the held menu.
    void set_backup_interval(const Json& hours, const std::string& label);
    void set_backup_limit(const std::string& label);
    // The retention by age ("Storico"); backup_limit stays as it was.
    void set_backup_history();

    // Start-up captions from the record.
    void load_backup_interval_config();
    void load_backup_limit_config();

    // The held menus: built by the last click that showed one and not yet discarded. A held
    // menu may already be closed on screen.
    QMenu* interval_menu() const { return interval_menu_; }
    QMenu* limit_menu() const { return limit_menu_; }

private:
    QMenu* build_menu();  // owned by the window, without a tear-off entry
    static void discard(QPointer<QMenu>& menu);

    QWidget* owner_;
    CaptionButton* interval_btn_;
    CaptionButton* limit_btn_;
    ConfigStore& config_;
    QPointer<QMenu> interval_menu_;
    QPointer<QMenu> limit_menu_;
};

}  // namespace salvadex
