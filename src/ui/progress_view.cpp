/*
 * Feeds a fractional percentage to a bar that counts in whole steps: the value is kept as given,
 * while a clamped copy is scaled and rounded.
 */
#include "ui/progress_view.h"

#include <algorithm>
#include <cmath>

namespace salvadex {

ProgressView::ProgressView(QWidget* parent) : QProgressBar(parent) {
    setObjectName(QStringLiteral("progress_bar"));
    setOrientation(Qt::Horizontal);
    setRange(0, 100 * steps_per_unit);
    setValue(0);
    setTextVisible(false);
}

void ProgressView::set_progress(double value) {
    value_ = value;
    // NaN is caught first, because std::clamp would let it through to lround.
    const double shown = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    setValue(static_cast<int>(std::lround(shown * steps_per_unit)));
}

}  // namespace salvadex
