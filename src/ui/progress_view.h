// The progress bar: keeps the value with its fractions and shows it on a finer scale.
#pragma once

#include <QProgressBar>

namespace salvadex {

class ProgressView : public QProgressBar {
public:
    // Steps of the bar per unit of progress: 0..100 becomes 0..10000.
    static constexpr int steps_per_unit = 100;

    explicit ProgressView(QWidget* parent = nullptr);

    void set_progress(double value);  // 0 to 100, fractions allowed; the bar clamps what it shows
    double progress_value() const { return value_; }

private:
    double value_ = 0.0;
};

}  // namespace salvadex
