// What copying one item came to, the same on every platform.
#pragma once

namespace salvadex {

enum class CopyOutcome { copied, unchanged, special_skipped };

}  // namespace salvadex
