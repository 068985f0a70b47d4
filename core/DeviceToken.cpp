#include "DeviceToken.h"

#include <QFile>

namespace {
// A serial number is a short line; nothing longer is worth reading.
constexpr qint64 kMaxSerialBytes = 256;
} // namespace

QString readProductSerial(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxSerialBytes)).trimmed();
}
