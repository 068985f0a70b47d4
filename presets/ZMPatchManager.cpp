#include "ZMPatchManager.h"

// The product shows neither the cloud nor the favourites: their banks are
// taken out of the list at once, and the favourites file is never read.
ZMPatchManager::ZMPatchManager(QObject* parent) : IPatchManager(parent, false)
{
    for (const char* tag : {"phaser", "chorus", "flanger", "mono", "stereo", "modulated", "synced", "analog",
                            "dimension", "crossover"})
        addTag(QString::fromLatin1(tag));

    deleteBank(QStringLiteral("Cloud"));
    deleteBank(QStringLiteral("Favorites"));
}
