#include "ZMPatchManager.h"

ZMPatchManager::ZMPatchManager(QObject* parent) : IPatchManager(parent)
{
    for (const char* tag : {"phaser", "chorus", "flanger", "mono", "stereo", "modulated", "synced", "analog",
                            "dimension", "crossover"})
        addTag(QString::fromLatin1(tag));

    deleteBank(QStringLiteral("Cloud"));
    deleteBank(QStringLiteral("Favorites"));
}
