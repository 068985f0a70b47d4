/*
 * Stores a tag word; the function-local static registers the QML type once, at the first
 * construction.
 */
#include "IPatchTag.h"

#include <QtQml/qqml.h>

IPatchTag::IPatchTag(QObject* parent, const QString& tag) : QObject(parent), m_tag(tag)
{
    static const int qmlTypeId = qmlRegisterType<IPatchTag>("Corvessa", 1, 0, "PatchTag");
    Q_UNUSED(qmlTypeId)
}
