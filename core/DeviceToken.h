#pragma once

#include <QString>

// Where Linux publishes the machine's serial number (readable by root only on
// most systems).
inline constexpr char kProductSerialPath[] = "/sys/class/dmi/id/product_serial";

// The machine's serial number read from path, without surrounding white space;
// an empty string when the file is missing or unreadable.
QString readProductSerial(const QString& path = QString::fromLatin1(kProductSerialPath));
