/*
 * The constructor passes its arguments to the base and then sets the current colour scheme, which
 * needs the base part already built.
 */
#include "ZMSettings.h"

ZMSettings::ZMSettings(QObject* parent, const QString& organisation, const QString& application,
                       std::shared_ptr<ICredentialStore> credentials)
    : ISettings(parent, organisation, application, std::move(credentials))
{
    setColorScheme(new IColorScheme(this, QStringLiteral("custom"), QColor(QStringLiteral("#262626")),
                                    QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#ff6d50"))));
}
