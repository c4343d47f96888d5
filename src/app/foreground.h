// Letting the program that already runs take the foreground when a second start asks it to come
// forward: the system gives the foreground only to a program that the one holding it allows.
#pragma once

namespace salvadex {

void allow_foreground_handover();

}  // namespace salvadex
