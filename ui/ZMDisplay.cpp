/*
 * Draws two sample buffers as coloured line strips and repaints only when the picture would
 * visibly change. The window's visibility starts and stops a timer. Each tick turns the samples
 * into rounded vertical positions and compares them with the positions last scheduled, and only a
 * difference requests a paint. The paint step reads the buffers again, so it may show newer
 * samples than the ones compared.
 */
#include "ZMDisplay.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kRepaintIntervalMs = 16;
constexpr float kLineWidth = 2.0f;
// Steps per pixel in which a trace counts as moved.
constexpr float kSteps = 4.0f;

struct TraceColour
{
    unsigned char r, g, b, a;
};
constexpr TraceColour kInputColour{123, 113, 111, 255};
constexpr TraceColour kOutputColour{255, 109, 80, 255};

// Keeps a trace inside the item; a sample that is not a number is drawn as silence.
float clampSample(float s)
{
    // Only NaN differs from itself. It has to be caught before the clamp, which would let it
    // through to the rounding and the vertices.
    return s != s ? 0.0f : std::clamp(s, -1.0f, 1.0f);
}

QSGGeometryNode* createTraceNode(int vertexCount)
{
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), vertexCount, 0,
                                     QSGGeometry::UnsignedShortType);
    geometry->setLineWidth(kLineWidth);
    geometry->setDrawingMode(QSGGeometry::DrawLineStrip);
    auto* node = new QSGGeometryNode;
    node->setGeometry(geometry);
    // The ownership flags make the node free its geometry and material, so deleting the root
    // releases the whole tree.
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new QSGVertexColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}

// The two trace nodes of a root made earlier for n vertices, or false.
bool reusable(QSGNode* root, int n)
{
    // The vertex count is fixed when a node is made, so a changed buffer size forces a rebuild.
    if (!root || root->childCount() != 2)
        return false;
    for (int i = 0; i < 2; ++i) {
        QSGNode* child = root->childAtIndex(i);
        if (child->type() != QSGNode::GeometryNodeType)
            return false;
        if (static_cast<QSGGeometryNode*>(child)->geometry()->vertexCount() != n)
            return false;
    }
    return true;
}
} // namespace

ZMDisplay::ZMDisplay(QQuickItem* parent) : QQuickItem(parent)
{
    qRegisterMetaType<ZMDisplay*>("Display*");
    // Without this flag Qt never calls updatePaintNode().
    setFlag(QQuickItem::ItemHasContents);
    for (IAudioBuffer* buffer : {&m_inBuffer, &m_outBuffer}) {
        buffer->setSize(kFrames);
        buffer->setChannels(1);
    }
    m_shown.reserve(2 * kFrames);
    m_looked.reserve(2 * kFrames);
}

ZMDisplay::~ZMDisplay()
{
    // Emitted in the destructor body, while both buffers still exist; directly connected listeners
    // can let go of them here.
    emit m_notifier.destroying();
}

void ZMDisplay::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange)
        followWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void ZMDisplay::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
    // Every vertex moves: the next look repaints.
    if (newGeometry.size() != oldGeometry.size())
        m_shown.clear();
}

void ZMDisplay::followWindow(QQuickWindow* window)
{
    // Drops the previous window's signal, which would otherwise keep driving the timer.
    disconnect(m_windowVisible);
    if (window)
        m_windowVisible = connect(window, &QWindow::visibleChanged, this, &ZMDisplay::updateTimer);
    // The new window may already be visible and then sends no signal, so the state is checked here
    // too.
    updateTimer();
}

void ZMDisplay::updateTimer()
{
    const bool shown = window() && window()->isVisible();
    if (shown && !m_timerId) {
        // What the buffers got while nobody looked is drawn at once.
        m_shown.clear();
        m_timerId = startTimer(kRepaintIntervalMs, Qt::CoarseTimer);
        refresh();
    } else if (!shown && m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void ZMDisplay::timerEvent(QTimerEvent*)
{
    refresh();
}

bool ZMDisplay::refresh()
{
    ++m_looks;
    const int n = m_inBuffer.size();
    const float half = 0.5f * static_cast<float>(height());
    m_looked.resize(2 * static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        float s = 0.0f, t = 0.0f, unused = 0.0f;
        m_inBuffer.read(i, &s, &unused);
        m_outBuffer.read(i, &t, &unused);
        // At height 200, half is 100: a sample of 0.5 gives 200 steps, 0.501 rounds to the same
        // 200, and 0.502 gives 201 and counts as moved.
        m_looked[2 * i] = static_cast<int>(std::lround(clampSample(s) * half * kSteps));
        m_looked[2 * i + 1] = static_cast<int>(std::lround(clampSample(t) * half * kSteps));
    }
    // The comparison is with the last scheduled traces, not the last look, so slow drift adds up
    // until it shows.
    if (!m_shown.empty() && m_looked == m_shown)
        return false;
    // Swapping keeps both allocations; the old values left in m_looked are overwritten by the next
    // look.
    m_shown.swap(m_looked);
    ++m_repaints;
    update();
    return true;
}

QSGNode* ZMDisplay::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    const QRectF bounds = boundingRect();
    const int n = m_inBuffer.size();
    if (n <= 0) {
        delete oldNode;
        return nullptr;
    }

    QSGNode* root = oldNode;
    if (!reusable(root, n)) {
        delete oldNode;
        root = new QSGNode;
        root->appendChildNode(createTraceNode(n));
        root->appendChildNode(createTraceNode(n));
    }
    auto* inputNode = static_cast<QSGGeometryNode*>(root->childAtIndex(0));
    auto* outputNode = static_cast<QSGGeometryNode*>(root->childAtIndex(1));

    auto* in = inputNode->geometry()->vertexDataAsColoredPoint2D();
    auto* out = outputNode->geometry()->vertexDataAsColoredPoint2D();
    const float half = 0.5f * static_cast<float>(bounds.height());
    // Dividing by n puts the last vertex one step short of the right edge.
    const float step = static_cast<float>(bounds.width()) / static_cast<float>(n);
    float x = 0.0f;
    for (int i = 0; i < n; ++i) {
        float s = 0.0f, unused = 0.0f, t = 0.0f;
        m_inBuffer.read(i, &s, &unused);
        m_outBuffer.read(i, &t, &unused);
        s = clampSample(s);
        t = clampSample(t);
        // At height 200, -1 lands at y 0 (top), 0 at 100 and 1 at 200 (bottom).
        in[i].set(x, s * half + half, kInputColour.r, kInputColour.g, kInputColour.b, kInputColour.a);
        out[i].set(x, t * half + half, kOutputColour.r, kOutputColour.g, kOutputColour.b, kOutputColour.a);
        x += step;
    }
    // The vertices were changed in place, which the scene graph notices only when told.
    inputNode->markDirty(QSGNode::DirtyGeometry);
    outputNode->markDirty(QSGNode::DirtyGeometry);
    root->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return root;
}
