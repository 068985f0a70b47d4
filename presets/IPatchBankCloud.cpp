/*
 * Keeps the bank's list in memory alone by overriding the base bank's file reading and writing.
 */
#include "IPatchBankCloud.h"

#include "IPatch.h"

IPatchBankCloud::IPatchBankCloud(IPatchManager* manager) : IPatchBank(manager) {}

void IPatchBankCloud::addPatch(IPatch* patch)
{
    if (!patch)
        return;
    patch->setBank(this);
    appendEntry(patch);
    emit patchesChanged();
}

void IPatchBankCloud::removePatch(IPatch* patch)
{
    IPatchBank::removePatch(patch);
}

void IPatchBankCloud::load()
{
    // The list stays untouched, since no file could restore entries cleared here.
    emit patchesChanged();
}

bool IPatchBankCloud::save()
{
    return false;
}
