#include "IFileManagerEntry.h"

#include "IFile.h"

#include <QFileInfo>

IFileManagerEntry::IFileManagerEntry(QObject* parent) : QObject(parent) {}

QByteArray IFileManagerEntry::data() const
{
    QByteArray bytes;
    IFile::readRegularFile(m_path, bytes);
    return bytes;
}

int IFileManagerEntry::size() const
{
    // The length data() would have: a file too large for it to read gives
    // empty data, so its size is 0 too.
    const qint64 bytes = IFile::regularFileSize(m_path);
    if (bytes <= 0 || bytes > IFile::kMaxReadBytes || !QFileInfo(m_path).isReadable())
        return 0;
    return int(bytes);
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
