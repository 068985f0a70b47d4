#pragma once

// The product's patch manager with its Default patch (every parameter of the
// kernel's table at its default), as the controller sets it up, for the
// targets that read preset data. Made once per process.

#include "FuzzSupport.h"

#include "IPatch.h"
#include "IPatchBank.h"
#include "ZMKernel.h"
#include "ZMPatchManager.h"

#include <QCoreApplication>
#include <QEvent>

namespace fuzz {

class PresetFixture
{
public:
    static PresetFixture& get()
    {
        static PresetFixture fixture;
        return fixture;
    }

    ZMPatchManager* manager() const { return m_manager; }
    ZMKernel* kernel() const { return m_kernel; }
    IPatch* defaultPatch() const { return m_manager->defaultPatch(); }

    // Runs the deletions that clear() and deleteLater() left for the event loop.
    static void deleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private:
    PresetFixture()
    {
        makeApplication();

        m_kernel = new ZMKernel(nullptr);
        m_manager = new ZMPatchManager(nullptr);
        auto* reference = new IPatch(m_manager);
        reference->setName(QStringLiteral("Default"));
        const auto table = m_kernel->parameters();
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            reference->setParameter(it.key(), it.value().defaultValue, true);
        reference->save(false);
        m_manager->setDefaultPatch(reference);
        m_manager->setPatch(reference);
    }

    ZMKernel* m_kernel = nullptr;
    ZMPatchManager* m_manager = nullptr;
};

} // namespace fuzz
