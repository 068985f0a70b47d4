#include "IFileManagerEntry.h"

#include "IFile.h"

#include <QFileInfo>

#include <limits>

IFileManagerEntry::IFileManagerEntry(QObject* parent) : QObject(parent) {}

QByteArray IFileManagerEntry::data() const
{
    QByteArray bytes;
    IFile::readRegularFile(m_path, bytes);
    return bytes;
}

int IFileManagerEntry::size() const
{
    const qint64 bytes = IFile::regularFileSize(m_path);
    if (bytes <= 0 || !QFileInfo(m_path).isReadable())
        return 0;
    return int(qMin<qint64>(bytes, std::numeric_limits<int>::max()));
}

void IFileManagerEntry::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void IFileManagerEntry::setPath(const QString& path)
{
    m_path = path;
    emit pathChanged();
}
