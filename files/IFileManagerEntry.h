#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One file or folder that a file provider lists.
//
// The content is read only on request, and only from a regular file (opened
// without blocking, so a FIFO or a device never hangs the browser).
//
// GUI thread only.
class IFileManagerEntry : public QObject
{
    Q_OBJECT
    /// The file name.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// The absolute path.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    /// The entry is a file (a folder otherwise).
    Q_PROPERTY(bool isFile READ isFile WRITE setIsFile NOTIFY isFileChanged)
    /// Stored only; the system provider never sets it.
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)
    /// The whole content of the file; empty when it cannot be read.
    Q_PROPERTY(QByteArray data READ data NOTIFY dataChanged)

public:
    explicit IFileManagerEntry(QObject* parent = nullptr);

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    bool isFile() const { return m_isFile; }
    bool isFolder() const { return m_isFolder; }
    QByteArray data() const;

    // The length of data(), taken from the file system without reading the
    // file: 0 for anything that is not a readable regular file and for a file
    // larger than data() reads (IFile::kMaxReadBytes).
    Q_INVOKABLE int size() const;

    void setName(const QString& name);
    void setPath(const QString& path);
    void setIsFile(bool isFile) { m_isFile = isFile; }
    void setIsFolder(bool isFolder) { m_isFolder = isFolder; }

signals:
    void nameChanged();
    void isFileChanged();
    void isFolderChanged();
    void pathChanged();
    void dataChanged();

private:
    QString m_name;
    QString m_path;
    bool m_isFile = false;
    bool m_isFolder = false;
};
