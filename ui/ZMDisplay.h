#pragma once

#include "IAudioBuffer.h"
#include "IScopeDisplay.h"

#include <QMetaObject>
#include <QQuickItem>

#include <vector>

// The circular oscilloscope's traces: the effect's input and output over the
// last 3072 samples, drawn as two scene-graph line strips. The kernel writes
// into the two buffers on the render thread; the scene graph reads them
// while painting, without a lock.
//
// Every 16 ms, while the item is in a window that is shown, it looks at the
// buffers and repaints only when the traces would move by a quarter pixel or
// more: silence and a host that stopped rendering cost no frames. While the
// window is hidden (the editor closed) the timer stops.
class ZMDisplay : public QQuickItem, public IScopeDisplay
{
    Q_OBJECT
    Q_INTERFACES(IScopeDisplay)

public:
    static constexpr int kFrames = 3072;

    explicit ZMDisplay(QQuickItem* parent = nullptr);
    ~ZMDisplay() override;

    IAudioBuffer* inBuffer() override { return &m_inBuffer; }
    IAudioBuffer* outBuffer() override { return &m_outBuffer; }
    IScopeDisplayNotifier* notifier() override { return &m_notifier; }

    // Whether the repaint timer runs (the item is in a shown window).
    bool isWatching() const { return m_timerId != 0; }

    // Looks at the buffers and schedules a repaint when the traces changed.
    // Returns whether it did. Called by the timer; GUI thread.
    bool refresh();

    // How many times refresh() looked at the buffers, and how many of those
    // looks scheduled a repaint, since the item was made. GUI thread.
    quint64 looks() const { return m_looks; }
    quint64 repaints() const { return m_repaints; }

protected:
    void timerEvent(QTimerEvent* event) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void followWindow(QQuickWindow* window);
    void updateTimer();

    IAudioBuffer m_inBuffer;
    IAudioBuffer m_outBuffer;
    IScopeDisplayNotifier m_notifier;
    int m_timerId = 0;
    QMetaObject::Connection m_windowVisible;
    // The traces as last scheduled for painting, in quarter pixels; empty
    // until the first look, so that it always paints once.
    std::vector<int> m_shown;
    std::vector<int> m_looked;
    quint64 m_looks = 0;
    quint64 m_repaints = 0;
};
