/*
 * Formats sizes with Italian digit grouping whatever the system's locale, so 12345 gives "12.345
 * byte", and turns epoch seconds into local time.
 */
#include "ui/recovery_texts.h"

#include <QDateTime>
#include <QLocale>

namespace salvadex {

QString size_text(std::uint64_t bytes) {
    return QLocale(QLocale::Italian, QLocale::Italy).toString(static_cast<qulonglong>(bytes)) +
           QStringLiteral(" byte");
}

QString time_text(std::int64_t seconds_since_epoch) {
    return QDateTime::fromSecsSinceEpoch(seconds_since_epoch).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

}  // namespace salvadex
