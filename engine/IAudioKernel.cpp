/*
 * Carries parameter values and tempo between the GUI thread and the render thread by atomics. An
 * edit packs a serial and a value into one 64-bit word of its slot and sets a dirty bit;
 * applyPendingChanges() collects the bits and gives each value to the virtual
 * updateKernelParameter(). Render-side changes travel back through a queue, or through one
 * overflow cell per slot when it is full, until deliverRenderThreadChanges() writes them to the
 * patch and signals them. Both directions rest on the slot arrays built by addParameter(), so the
 * table must be complete before blocks run.
 */
#include "IAudioKernel.h"

#include <QDebug>
#include <QRandomGenerator64>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
// setParameter() drops these ids before it touches a slot, the patch or a signal.
constexpr int kIgnoredIds[] = {-1, -2};
constexpr int kDeliveryIntervalMs = 16;

// Copying the bytes avoids the undefined behaviour of reading an integer through a float pointer.
// The bits 0x3f800000 give 1.0f.
float bitsToFloat(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t floatToBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

IAudioKernel::IAudioKernel(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<IAudioKernel*>("IAudioKernel*");
    m_deliveryTimer = new QTimer(this);
    m_deliveryTimer->setTimerType(Qt::CoarseTimer);
    m_deliveryTimer->setInterval(kDeliveryIntervalMs);
    // The timeout runs in the thread this object lives in and needs an event loop there; without
    // one, render-side changes stay queued.
    connect(m_deliveryTimer, &QTimer::timeout, this, &IAudioKernel::deliverRenderThreadChanges);
    m_deliveryTimer->start();
}

IAudioKernel::~IAudioKernel() = default;

// Each call rebuilds every slot array, which discards values posted earlier. Slots follow
// ascending id because QMap is sorted: ids 5, 2 and 300 get slots 1, 0 and 2. Adding a known id
// replaces its name and default and makes no further slot.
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
    m_denseSlot = std::make_unique<int[]>(std::size_t(kDenseIds));
    std::fill(m_denseSlot.get(), m_denseSlot.get() + kDenseIds, -1);
    for (auto it = m_slotIndex.cbegin(); it != m_slotIndex.cend(); ++it) {
        m_pending[*it].id = it.key();
        if (it.key() >= 0 && it.key() < kDenseIds)
            m_denseSlot[it.key()] = *it;
    }
    // Rounds up to whole words: 64 slots need one word, 65 need two.
    m_dirtyWords = (index + 63) / 64;
    m_dirty = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t(m_dirtyWords));
    for (int i = 0; i < m_dirtyWords; ++i)
        m_dirty[i].store(0);
    m_overflowChange = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t(index));
    m_overflowGeneration = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(index));
    m_overflowDirty = std::make_unique<std::atomic<bool>[]>(std::size_t(index));
    for (int i = 0; i < index; ++i) {
        m_overflowChange[i].store(0);
        m_overflowGeneration[i].store(0);
        m_overflowDirty[i].store(false);
    }
}

// Returns -1 for an id outside the table, also before the first addParameter() call, when no dense
// array exists. Negative ids and ids from kDenseIds upwards take the map lookup.
int IAudioKernel::slotIndex(int id) const noexcept
{
    if (id >= 0 && id < kDenseIds)
        return m_denseSlot ? m_denseSlot[id] : -1;
    const auto it = m_slotIndex.constFind(id);
    return it == m_slotIndex.cend() ? -1 : *it;
}

IAudioKernel::PendingValue* IAudioKernel::pendingSlot(int id)
{
    const int index = slotIndex(id);
    return index < 0 ? nullptr : &m_pending[index];
}

const IAudioKernel::PendingValue* IAudioKernel::pendingSlot(int id) const
{
    const int index = slotIndex(id);
    return index < 0 ? nullptr : &m_pending[index];
}

// Slot 70 is bit 6 of word 1. The release order publishes the slot's relaxed stores, so a value
// must be stored before its bit is set.
void IAudioKernel::markDirty(int index) noexcept
{
    m_dirty[index / 64].fetch_or(std::uint64_t(1) << (index % 64), std::memory_order_release);
}

// An id outside the table yields a default-constructed entry, hence 0.0f here and an empty string
// in parameterName().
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

float IAudioKernel::appliedParameter(int id) const
{
    const PendingValue* slot = pendingSlot(id);
    return slot ? slot->applied.load(std::memory_order_acquire) : std::numeric_limits<float>::quiet_NaN();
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

// The property shows the clamped tempo while the DSP gets the given one: 1200 reads back as 999,
// but updateKernelTempo() receives 1200. NaN needs its own case because std::clamp would let it
// through. Updating m_announcedTempo keeps the timer from announcing this change a second time.
void IAudioKernel::setTempo(double value)
{
    const double clamped = std::isnan(value) ? 20.0 : std::clamp(value, 20.0, 999.0);
    m_tempo.store(clamped, std::memory_order_relaxed);
    m_announcedTempo = clamped;
    m_pendingTempo.store(value, std::memory_order_relaxed);
    m_tempoDirty.store(true, std::memory_order_release);
    emit tempoChanged();
}

void IAudioKernel::setHostTempo(double bpm) noexcept
{
    if (!std::isfinite(bpm) || bpm <= 0.0)
        return;
    m_tempo.store(std::clamp(bpm, 20.0, 999.0), std::memory_order_relaxed);
    // Compares the unclamped tempo, as that is what the DSP holds. m_dspTempo starts as NaN, which
    // equals nothing, so the first valid tempo is applied.
    if (!(bpm == m_dspTempo))
        applyTempo(bpm);
}

// Both tempo routes end here, so m_dspTempo matches what the DSP last received. After a
// setTempo(90) has been applied, a host tempo of 120 differs from it and is applied again.
void IAudioKernel::applyTempo(double bpm) noexcept
{
    m_dspTempo = bpm;
    updateKernelTempo(bpm);
}

void IAudioKernel::postKernelParameter(int id, float value)
{
    PendingValue* slot = pendingSlot(id);
    if (!slot)
        return;
    // A new serial: a render-thread change the DSP made before it applies
    // this value is older and is not delivered over it.
    ++slot->editSerial;
    // Serial and value share one atomic word, so the render thread cannot pair the value of one
    // edit with the serial of another. Two posts before a block leave just the later one.
    slot->posted.store((std::uint64_t(slot->editSerial) << 32) | floatToBits(value),
                       std::memory_order_relaxed);
    slot->known.store(true, std::memory_order_relaxed);
    markDirty(int(slot - m_pending.get()));
}

// Only sets dirty bits: each slot still holds the word of its last post, serial included. Slots
// that were never posted are skipped, since their zero word is not a real value.
void IAudioKernel::repostParameterValues()
{
    for (int i = 0; i < m_pendingCount; ++i) {
        PendingValue& slot = m_pending[i];
        if (slot.known.load(std::memory_order_relaxed))
            markDirty(i);
    }
}

void IAudioKernel::applySlot(PendingValue& slot) noexcept
{
    // Relaxed is enough because the acquire exchange on the dirty word came first. If a newer post
    // slips in between, it is applied now and, through its own bit, once more by a later call.
    const std::uint64_t posted = slot.posted.load(std::memory_order_relaxed);
    const float value = bitsToFloat(std::uint32_t(posted));
    slot.appliedSerial = std::uint32_t(posted >> 32);
    slot.applied.store(value, std::memory_order_release);
    updateKernelParameter(slot.id, value);
}

void IAudioKernel::applyPendingChanges() noexcept
{
    // Slots in id order. A plain load first: most calls find nothing to do,
    // and the exchange (a locked instruction) is only needed for a change.
    for (int word = 0; word < m_dirtyWords; ++word) {
        if (m_dirty[word].load(std::memory_order_relaxed) == 0)
            continue;
        // Takes all 64 bits at once; a bit set after this moment stays for the next call.
        std::uint64_t bits = m_dirty[word].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int bit = __builtin_ctzll(bits);
            // Clears the lowest set bit. With bits 2 and 4 set, the loop handles slot 2 of the
            // word, then slot 4.
            bits &= bits - 1;
            applySlot(m_pending[word * 64 + bit]);
        }
    }
    if (m_tempoDirty.load(std::memory_order_relaxed) &&
        m_tempoDirty.exchange(false, std::memory_order_acquire))
        applyTempo(m_pendingTempo.load(std::memory_order_relaxed));
}

// An id without a slot skips the repeat rule and still reaches the patch and the signal on the GUI
// thread, while postKernelParameter() ignores it.
void IAudioKernel::setParameter(int id, QVariant value, bool triggeredByUserInterface)
{
    if (std::find(std::begin(kIgnoredIds), std::end(kIgnoredIds), id) != std::end(kIgnoredIds))
        return;

    const float v = value.toFloat();
    PendingValue* slot = pendingSlot(id);

    // The repeat rule, per parameter: a change equal to the last one given to
    // the same parameter changes nothing (a NaN never matches).
    if (slot && bitsToFloat(slot->last.load(std::memory_order_acquire)) == v)
        return;

    if (onGuiThread()) {
        if (m_patch)
            m_patch->setParameter(id, value, triggeredByUserInterface);
        // Stored before the signal, so a receiver that sets the same value again is stopped by the
        // repeat rule instead of recursing.
        if (slot)
            slot->last.store(floatToBits(v), std::memory_order_release);
        postKernelParameter(id, v);
        emit parameterChanged(id, value, triggeredByUserInterface);
        return;
    }

    // Render thread: the DSP takes the value now, after any change the GUI
    // thread made before it; the patch and the signal follow on the GUI
    // thread, unless an editor change overtakes them there.
    applyPendingChanges();
    // Read after applyPendingChanges(), so the serial names the newest edit that this value
    // replaces in the DSP. It stays 0 for an id without a slot.
    std::uint32_t serial = 0;
    if (slot) {
        slot->last.store(floatToBits(v), std::memory_order_release);
        slot->applied.store(v, std::memory_order_release);
        serial = slot->appliedSerial;
    }
    updateKernelParameter(id, v);

    const std::uint32_t generation = m_patchGeneration.load(std::memory_order_acquire);
    if (!m_renderChanges.push(RenderChange{id, v, serial, generation})) {
        // With the queue full, the cell keeps one change per slot: if 0.1, 0.2 and 0.3 all fail to
        // fit before a delivery, just 0.3 is left. The flag is set last, with release order, so
        // its reader sees both cells filled.
        if (const int index = slotIndex(id); index >= 0) {
            m_overflowChange[index].store((std::uint64_t(serial) << 32) | floatToBits(v),
                                          std::memory_order_relaxed);
            m_overflowGeneration[index].store(generation, std::memory_order_relaxed);
            m_overflowDirty[index].store(true, std::memory_order_release);
        }
    }
}

// Writes to the patch directly rather than through setParameter(), which would post the value to
// the DSP again. If a change carries serial 4 and the slot's editSerial is already 5, it is
// dropped.
void IAudioKernel::deliver(int id, float value, std::uint32_t serial, std::uint32_t generation)
{
    // A change made for a patch that has since been replaced is dropped: the
    // DSP already plays the new patch's values. So is a change older than
    // the latest editor edit of its parameter: that edit is newer, and the
    // DSP plays it from the next block on.
    if (generation != m_patchGeneration.load(std::memory_order_relaxed))
        return;
    if (const PendingValue* slot = pendingSlot(id); slot && serial != slot->editSerial)
        return;
    if (m_patch)
        m_patch->setParameter(id, value, false);
    emit parameterChanged(id, QVariant(value), false);
}

void IAudioKernel::deliverRenderThreadChanges()
{
    RenderChange change;
    while (m_renderChanges.pop(change))
        deliver(change.id, change.value, change.serial, change.patchGeneration);
    for (auto it = m_slotIndex.cbegin(); it != m_slotIndex.cend(); ++it) {
        if (m_overflowDirty[*it].exchange(false, std::memory_order_acquire)) {
            const std::uint64_t packed = m_overflowChange[*it].load(std::memory_order_relaxed);
            deliver(it.key(), bitsToFloat(std::uint32_t(packed)), std::uint32_t(packed >> 32),
                    m_overflowGeneration[*it].load(std::memory_order_relaxed));
        }
    }
    // A tempo the render call gave the kernel is announced here.
    const double tempo = m_tempo.load(std::memory_order_relaxed);
    // setTempo() has already recorded its own value, so a difference here comes from
    // setHostTempo().
    if (!(tempo == m_announcedTempo)) {
        m_announcedTempo = tempo;
        emit tempoChanged();
    }
}

void IAudioKernel::setParameters(QVariantMap parameters, bool triggeredByUserInterface)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        bool isNumber = false;
        // The key "12" becomes id 12; "gain" is logged and skipped. Keys are sorted as text, so
        // "10" is set before "2".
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
        // A stored value of -1 or less, or NaN, counts as not set and gives way to the table
        // default.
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
    // Raised after the delivery above, which still needs the old number, and before the new values
    // are posted. A change stamped 3 by the render thread then fails the check in deliver()
    // against 4.
    m_patchGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_patch = patch;
    // The patch's values bypass setParameter: whatever came last before
    // them, the next change of any parameter is applied.
    for (int i = 0; i < m_pendingCount; ++i)
        m_pending[i].last.store(kNoValue, std::memory_order_release);
    // Posts directly, so the patch is not written back to itself and no parameterChanged is
    // emitted; listeners get patchChanged at the end.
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
        // Gives steps of 0.01 from 0.00 to 0.99, so 137 becomes 0.37 and 1.0 is not reached.
        setParameter(id, QVariant(float(r % 100) / 100.0f), false);
    }
    if (m_patch)
        m_patch->setModified(true);
}
