// The notifiers' protection of their own thread from the handler they call.
#pragma once

#include "mirror/change_notifier.h"

namespace salvadex {

// The same callbacks, with a failure inside the event handler written to standard error so
// that watching goes on.
NotifierCallbacks guarded_callbacks(NotifierCallbacks callbacks);

}  // namespace salvadex
