#include "ZMDisplay.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>

namespace {
constexpr int kRepaintIntervalMs = 16;
constexpr float kLineWidth = 2.0f;

struct TraceColour
{
    unsigned char r, g, b, a;
};
constexpr TraceColour kInputColour{123, 113, 111, 255};
constexpr TraceColour kOutputColour{255, 109, 80, 255};

// Keeps a trace inside the item; a sample that is not a number is drawn as silence.
float clampSample(float s)
{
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
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new QSGVertexColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}
} // namespace

ZMDisplay::ZMDisplay(QQuickItem* parent) : QQuickItem(parent)
{
    qRegisterMetaType<ZMDisplay*>("Display*");
    setFlag(QQuickItem::ItemHasContents);
    startTimer(kRepaintIntervalMs, Qt::CoarseTimer);
    for (IAudioBuffer* buffer : {&m_inBuffer, &m_outBuffer}) {
        buffer->setSize(kFrames);
        buffer->setChannels(1);
    }
}

ZMDisplay::~ZMDisplay()
{
    emit destroying();
}

void ZMDisplay::timerEvent(QTimerEvent*)
{
    update();
}

QSGNode* ZMDisplay::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    const QRectF bounds = boundingRect();
    const int n = m_inBuffer.size();
    delete oldNode;
    if (n <= 0)
        return nullptr;

    auto* root = new QSGNode;
    QSGGeometryNode* inputNode = createTraceNode(n);
    QSGGeometryNode* outputNode = createTraceNode(n);
    root->appendChildNode(inputNode);
    root->appendChildNode(outputNode);

    auto* in = inputNode->geometry()->vertexDataAsColoredPoint2D();
    auto* out = outputNode->geometry()->vertexDataAsColoredPoint2D();
    std::fill(in, in + n, QSGGeometry::ColoredPoint2D{});
    std::fill(out, out + n, QSGGeometry::ColoredPoint2D{});

    const float half = 0.5f * static_cast<float>(bounds.height());
    const float step = static_cast<float>(bounds.width()) / static_cast<float>(n);
    float x = 0.0f;
    for (int i = 0; i < n; ++i) {
        float s = 0.0f, unused = 0.0f, t = 0.0f;
        m_inBuffer.read(i, &s, &unused);
        m_outBuffer.read(i, &t, &unused);
        s = clampSample(s);
        t = clampSample(t);
        in[i].set(x, s * half + half, kInputColour.r, kInputColour.g, kInputColour.b, kInputColour.a);
        out[i].set(x, t * half + half, kOutputColour.r, kOutputColour.g, kOutputColour.b, kOutputColour.a);
        x += step;
    }
    root->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return root;
}
