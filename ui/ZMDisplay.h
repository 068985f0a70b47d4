#pragma once

#include "IAudioBuffer.h"
#include "IScopeDisplay.h"

#include <QQuickItem>

// The circular oscilloscope's traces: the effect's input and output over the
// last 3072 samples, drawn as two scene-graph line strips and repainted every
// 16 ms. The kernel writes into the two buffers on the render thread; the
// scene graph reads them while painting, without a lock.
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

signals:
    // Emitted first thing in the destructor, while the buffers still exist,
    // so that the kernel stops writing into them.
    void destroying();

protected:
    void timerEvent(QTimerEvent* event) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    IAudioBuffer m_inBuffer;
    IAudioBuffer m_outBuffer;
};
