#include "IFile.h"

#include "ISystem.h"

IFile::IFile(QObject* parent) : QObject(parent) {}

QString IFile::path(const QString& name)
{
    return ISystem::path(name);
}
