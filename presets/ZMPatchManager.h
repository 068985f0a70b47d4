#pragma once

#include "IPatchManager.h"

// The product's patch manager: the ten tags of the effect, and a bank list
// of "Factory", "Local" and the custom banks (the cloud and favourites banks
// exist but are not listed, so nothing shows or feeds them).
//
// GUI thread only.
class ZMPatchManager : public IPatchManager
{
    Q_OBJECT

public:
    explicit ZMPatchManager(QObject* parent = nullptr);
};
