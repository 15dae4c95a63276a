#pragma once

#include <QIcon>
#include <QString>

namespace widgets {

// A button picture of the data-entry components by its resource name ("BTNCLEAR",
// "BTNCALENDAR", "BTNESPIAR", "BTNBUSCAR"): 16 x 16, with a 32 x 32 version that high-density
// screens pick. An unknown name gives a null icon.
QIcon picture(const QString &name);

} // namespace widgets
