// The one way the program asks or tells the user something in a box or a folder chooser, so
// that tests can answer in place of the user.
#pragma once

#include <optional>

#include <QString>

namespace salvadex {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // The same question with the warning icon, for what cannot be undone.
    virtual bool ask_yes_no_warning(const QString& title, const QString& text) = 0;
    // The chosen folder, or nothing when the chooser was cancelled.
    virtual std::optional<QString> choose_folder(const QString& title) = 0;
};

}  // namespace salvadex
