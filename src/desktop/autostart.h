// Starting the program at the user's logon through the platform's own place for it: the Run value
// of the registry on Windows (HKEY_CURRENT_USER), an XDG autostart entry on Linux. One file per
// platform implements it. Texts are UTF-8; every call opens and closes the place by itself.
#pragma once

#include <stdexcept>
#include <string>

namespace salvadex {

// A failure of the place itself, in words fit for the diagnostic log.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the place holds under the program's name.
struct AutostartValue {
    enum class Kind {
        missing,  // nothing is there
        text,     // a command, in `text`
        other,    // something that starts nothing: a value of another type, an entry switched off
    };
    Kind kind = Kind::missing;
    std::string text;
};

// Where the entries live: the Run key's path below HKEY_CURRENT_USER on Windows; the autostart
// folder ($XDG_CONFIG_HOME/autostart, ~/.config/autostart by default) on Linux.
// Throws AutostartError when there is no such place (no home folder).
std::string autostart_key_path();

// The full path of the running executable as the system reports it. Throws AutostartError.
std::string running_executable_path();

// The command that starts exe_path alone, quoted as the place wants it: a double quote, the
// path, a double quote; on Linux with the escapes of a desktop entry's Exec key, so that no
// character of the path can change what is started. Throws AutostartError when the path cannot
// be written into the place at all.
std::string autostart_command_for(const std::string& exe_path);

// True when the command starts exe_path and nothing else: the command, without the double quotes
// at both of its ends, is exe_path exactly (letter case counts, nothing is normalised). On Linux
// the command is read by the Exec key's quoting rules: one argument, quoted or not, that is
// exe_path. A command that breaks those rules names nothing.
bool autostart_command_names(const std::string& command, const std::string& exe_path);

// The entry `name` of the place. Throws AutostartError when the place cannot be read.
AutostartValue read_autostart_value(const std::string& key_path, const std::string& name);

// Creates or replaces the entry `name` so that it runs `command` (from autostart_command_for).
// The Run key is never created; the autostart folder is made when missing, and the entry file is
// written to a temporary name first. Throws AutostartError.
void write_autostart_value(const std::string& key_path, const std::string& name, const std::string& command);

// Deletes the entry `name`; false when there was nothing to delete (no entry, or no place at
// all). Throws AutostartError for any other failure.
bool delete_autostart_value(const std::string& key_path, const std::string& name);

}  // namespace salvadex
