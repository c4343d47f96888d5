// What the recovery commands (--versioni, --cerca, --recupera) take from the stored
// configuration: the folders only. They read it without taking it: recovery works while the
// window program or a backup runs.
#pragma once

#include <optional>
#include <string>

#include "recover/work_hooks.h"

namespace salvadex::headless {

// The configured source, destination and current backup folder; nullopt after saying on standard
// error why there are none (the command then exits kExitBadSetUp).
std::optional<recover::RecoverSetup> stored_recovery_setup();

// The user's path made relative to the source; nullopt after saying why it cannot be.
std::optional<std::string> source_relative(const recover::RecoverSetup& setup, const std::string& given);

// Writes text on standard output or standard error, flushed, as the console takes it.
void say_out(const std::string& text);
void say_err(const std::string& text);

}  // namespace salvadex::headless
