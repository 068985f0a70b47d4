#include "IAudioKernel.h"

#include <QDebug>
#include <QRandomGenerator64>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kIgnoredIds[] = {-1, -2};
constexpr int kDeliveryIntervalMs = 16;

float bitsToFloat(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

IAudioKernel::IAudioKernel(QObject* parent)
    : QObject(parent), m_lastChange(packLastChange(-1, -1.0f))
{
    qRegisterMetaType<IAudioKernel*>("IAudioKernel*");
    m_deliveryTimer = new QTimer(this);
    m_deliveryTimer->setTimerType(Qt::CoarseTimer);
    m_deliveryTimer->setInterval(kDeliveryIntervalMs);
    connect(m_deliveryTimer, &QTimer::timeout, this, &IAudioKernel::deliverRenderThreadChanges);
    m_deliveryTimer->start();
}

IAudioKernel::~IAudioKernel() = default;

std::uint64_t IAudioKernel::packLastChange(int id, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (std::uint64_t(std::uint32_t(id)) << 32) | bits;
}

void IAudioKernel::addParameter(int id, const QString& name, float defaultValue)
{
    m_parameters.insert(id, IParameterInfo{name, defaultValue});

    // The table is filled during construction, before any block runs, so the
    // slot arrays can be rebuilt here.
    m_slotIndex.clear();
    int index = 0;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        m_slotIndex.insert(it.key(), index++);
    m_pendingCount = index;
    m_pending = std::make_unique<PendingValue[]>(std::size_t(index));
    for (auto it = m_slotIndex.cbegin(); it != m_slotIndex.cend(); ++it)
        m_pending[*it].id = it.key();
    m_overflowValue = std::make_unique<std::atomic<float>[]>(std::size_t(index));
    m_overflowGeneration = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(index));
    m_overflowDirty = std::make_unique<std::atomic<bool>[]>(std::size_t(index));
    for (int i = 0; i < index; ++i) {
        m_overflowValue[i].store(0.0f);
        m_overflowGeneration[i].store(0);
        m_overflowDirty[i].store(false);
    }
}

IAudioKernel::PendingValue* IAudioKernel::pendingSlot(int id)
{
    const auto it = m_slotIndex.constFind(id);
    return it == m_slotIndex.cend() ? nullptr : &m_pending[*it];
}

float IAudioKernel::parameterDefault(int id) const
{
    return m_parameters.value(id).defaultValue;
}

QString IAudioKernel::parameterName(int id) const
{
    return m_parameters.value(id).name;
}

QByteArray IAudioKernel::getParameterName(int id) const
{
    return parameterName(id).toLocal8Bit();
}

void IAudioKernel::setMuted(bool muted)
{
    m_muted.store(muted, std::memory_order_relaxed);
    emit mutedChanged();
}

void IAudioKernel::setSolo(bool solo)
{
    m_solo = solo;
    emit soloChanged();
}

void IAudioKernel::setMono(bool mono)
{
    m_mono.store(mono, std::memory_order_relaxed);
    emit monoChanged();
}

void IAudioKernel::setTempo(double value)
{
    const double clamped = std::isnan(value) ? 20.0 : std::clamp(value, 20.0, 999.0);
    m_tempo.store(clamped, std::memory_order_relaxed);
    m_pendingTempo.store(value, std::memory_order_relaxed);
    m_tempoDirty.store(true, std::memory_order_release);
    emit tempoChanged();
}

void IAudioKernel::postKernelParameter(int id, float value)
{
    PendingValue* slot = pendingSlot(id);
    if (!slot)
        return;
    slot->value.store(value, std::memory_order_relaxed);
    slot->known.store(true, std::memory_order_relaxed);
    slot->dirty.store(true, std::memory_order_release);
}

void IAudioKernel::repostParameterValues()
{
    for (auto it = m_slotIndex.cbegin(); it != m_slotIndex.cend(); ++it) {
        PendingValue& slot = m_pending[*it];
        if (slot.known.load(std::memory_order_relaxed))
            slot.dirty.store(true, std::memory_order_release);
    }
}

void IAudioKernel::applyPendingChanges() noexcept
{
    // Slots in id order. A plain load first: most blocks find nothing to do,
    // and the exchange (a locked instruction) is only needed for a change.
    for (int i = 0; i < m_pendingCount; ++i) {
        PendingValue& slot = m_pending[i];
        if (slot.dirty.load(std::memory_order_relaxed) &&
            slot.dirty.exchange(false, std::memory_order_acquire))
            updateKernelParameter(slot.id, slot.value.load(std::memory_order_relaxed));
    }
    if (m_tempoDirty.load(std::memory_order_relaxed) &&
        m_tempoDirty.exchange(false, std::memory_order_acquire))
        updateKernelTempo(m_pendingTempo.load(std::memory_order_relaxed));
}

void IAudioKernel::setParameter(int id, QVariant value, bool triggeredByUserInterface)
{
    if (std::find(std::begin(kIgnoredIds), std::end(kIgnoredIds), id) != std::end(kIgnoredIds))
        return;

    const float v = value.toFloat();

    // The repeat rule: drop a change equal to the one just before it. The
    // pair is one atomic word, read and replaced together.
    const std::uint64_t last = m_lastChange.load(std::memory_order_acquire);
    if (int(std::uint32_t(last >> 32)) == id && bitsToFloat(std::uint32_t(last)) == v)
        return;

    if (onGuiThread()) {
        if (m_patch)
            m_patch->setParameter(id, value, triggeredByUserInterface);
        m_lastChange.store(packLastChange(id, v), std::memory_order_release);
        postKernelParameter(id, v);
        emit parameterChanged(id, value, triggeredByUserInterface);
        return;
    }

    // Render thread: the DSP takes the value now, after any change the GUI
    // thread made before it; the patch and the signal follow on the GUI thread.
    applyPendingChanges();
    m_lastChange.store(packLastChange(id, v), std::memory_order_release);
    if (PendingValue* slot = pendingSlot(id)) {
        slot->value.store(v, std::memory_order_relaxed);
        slot->known.store(true, std::memory_order_relaxed);
    }
    updateKernelParameter(id, v);

    const std::uint32_t generation = m_patchGeneration.load(std::memory_order_acquire);
    if (!m_renderChanges.push(RenderChange{id, v, generation})) {
        const auto it = m_slotIndex.constFind(id);
        if (it != m_slotIndex.cend()) {
            m_overflowValue[*it].store(v, std::memory_order_relaxed);
            m_overflowGeneration[*it].store(generation, std::memory_order_relaxed);
            m_overflowDirty[*it].store(true, std::memory_order_release);
        }
    }
}

void IAudioKernel::deliverRenderThreadChanges()
{
    const std::uint32_t generation = m_patchGeneration.load(std::memory_order_relaxed);
    auto deliver = [&](int id, float value, std::uint32_t changeGeneration) {
        // A change made for a patch that has since been replaced is dropped:
        // the DSP already plays the new patch's values.
        if (changeGeneration != generation)
            return;
        if (m_patch)
            m_patch->setParameter(id, value, false);
        emit parameterChanged(id, QVariant(value), false);
    };

    RenderChange change;
    while (m_renderChanges.pop(change))
        deliver(change.id, change.value, change.patchGeneration);
    for (auto it = m_slotIndex.cbegin(); it != m_slotIndex.cend(); ++it) {
        if (m_overflowDirty[*it].exchange(false, std::memory_order_acquire))
            deliver(it.key(), m_overflowValue[*it].load(std::memory_order_relaxed),
                    m_overflowGeneration[*it].load(std::memory_order_relaxed));
    }
}

void IAudioKernel::setParameters(QVariantMap parameters, bool triggeredByUserInterface)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        bool isNumber = false;
        const int id = it.key().toInt(&isNumber);
        if (!isNumber) {
            qDebug() << "Ignoring parameter key" << it.key() << "that is not a number";
            continue;
        }
        setParameter(id, QVariant(it.value().toFloat()), triggeredByUserInterface);
    }
}

QVariant IAudioKernel::getParameter(int id) const
{
    if (m_patch) {
        const QVariant stored = m_patch->getParameter(id);
        if (stored.toFloat() > -1.0f)
            return QVariant(stored.toFloat());
    }
    return QVariant(parameterDefault(id));
}

void IAudioKernel::setPatch(IParameterStore* patch)
{
    if (m_patch)
        disconnect(m_patchConnection);
    if (!patch)
        return;

    // Render-thread changes still queued were meant for the previous patch.
    deliverRenderThreadChanges();
    m_patchGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_patch = patch;
    for (int id : patch->getParameterIds())
        postKernelParameter(id, patch->getParameter(id).toFloat());
    loadResources(patch->resources());
    m_patchConnection = connect(patch, &IParameterStore::modifiedChanged, this, &IAudioKernel::patchModified);
    emit patchChanged();
}

void IAudioKernel::randomize()
{
    for (int id = 0; id < m_parameters.size(); ++id) {
        const std::uint32_t r = std::uint32_t(QRandomGenerator64::global()->generate());
        setParameter(id, QVariant(float(r % 100) / 100.0f), false);
    }
    if (m_patch)
        m_patch->setModified(true);
}
