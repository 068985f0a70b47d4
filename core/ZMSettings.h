#pragma once

#include "ISettings.h"

// The product's settings: the product's own colour scheme "custom" (not in the
// selectable list) is created and made current, so the editor always shows the
// product's colours in the stored mode. GUI thread only.
class ZMSettings : public ISettings
{
    Q_OBJECT

public:
    ZMSettings(QObject* parent, const QString& organisation, const QString& application,
               std::shared_ptr<ICredentialStore> credentials = nullptr);
};
