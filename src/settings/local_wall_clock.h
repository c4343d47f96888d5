// Countdowns and the age of a backup folder run on local wall-clock time, the form in which the start time is stored:
// a change of the local offset (to or from daylight saving time) moves a countdown by the same
// amount, exactly as a change of the clock does.
#pragma once

#include "settings/date_time.h"

namespace salvadex {

// The instant shifted by the local UTC offset in force at it; saturates at the ends of the range.
TimePoint local_wall_clock(TimePoint t);

}  // namespace salvadex
