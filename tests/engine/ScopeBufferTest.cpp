// The scope's record buffers and the oscilloscope item's traces.

#include "IAudioBuffer.h"
#include "IRingBuffer.h"
#include "ZMDisplay.h"

#include <QSGGeometryNode>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Exposes the paint-node builder for inspection.
class InspectableDisplay : public ZMDisplay
{
public:
    // No old node is passed, so each call builds a new tree, which the caller must delete.
    QSGNode* paint() { return updatePaintNode(nullptr, nullptr); }
};

const QSGGeometry::ColoredPoint2D* trace(QSGNode* root, int index)
{
    // The cast is unchecked: index must name an existing child that is a geometry node.
    auto* node = static_cast<QSGGeometryNode*>(root->childAtIndex(index));
    return node->geometry()->vertexDataAsColoredPoint2D();
}

} // namespace

class ScopeBufferTest : public QObject
{
    Q_OBJECT

private slots:
    void ringKeepsTheNewestSamples()
    {
        IAudioBuffer buffer;
        buffer.setSize(3072);
        buffer.setChannels(1);
        // Of 5000 writes the last 3072 survive: 5000 - 3072 + 1 = 1929 is the oldest, at index 0.
        for (int i = 1; i <= 5000; ++i)
            buffer.write(float(i));
        float left = 0.0f, right = 0.0f;
        buffer.read(0, &left, &right);
        QCOMPARE(left, 1929.0f);
        QCOMPARE(right, 1929.0f);
        buffer.read(3071, &left, &right);
        QCOMPARE(left, 5000.0f);

        // A read outside 0..3071 must leave its outputs untouched, which the marker value -7
        // shows.
        left = right = -7.0f;
        buffer.read(-1, &left, &right);
        buffer.read(3072, &left, &right);
        QCOMPARE(left, -7.0f);
        QCOMPARE(right, -7.0f);
    }

    void ringResizeKeepsIndices()
    {
        IRingBuffer ring;
        ring.setSize(4);
        for (int i = 1; i <= 3; ++i)
            ring.write(float(i)); // slots 0..2 hold 1, 2, 3
        ring.setSize(6);
        QCOMPARE(ring.size(), 6);
        // Writing restarts at slot 0; read(0) is then the oldest slot, slot 1.
        ring.write(9.0f);
        QCOMPARE(ring.read(0), 2.0f);
        QCOMPARE(ring.read(1), 3.0f);
        // The oldest slot is 1, so index 5 wraps to slot (1 + 5) % 6 = 0, the one just written.
        QCOMPARE(ring.read(5), 9.0f);

        // An empty ring accepts writes and reads and answers both with 0.
        ring.setSize(0);
        QCOMPARE(ring.write(1.0f), 0);
        QCOMPARE(ring.read(3), 0.0f);
    }

    void freezeAndSaturation()
    {
        IAudioBuffer buffer;
        buffer.setSize(8);
        buffer.setInputSaturate(true);
        // Both expected results lie on x(27 + x²) / (27 + 9x²): 3 gives 108 / 108 = 1 and 1 gives
        // 28 / 36.
        buffer.write(3.0f);
        buffer.write(1.0f);
        float l = 0.0f, r = 0.0f;
        buffer.read(6, &l, &r);
        QCOMPARE(l, 1.0f);
        buffer.read(7, &l, &r);
        QVERIFY(std::fabs(l - 28.0f / 36.0f) < 1e-6f);

        buffer.setFreeze(true);
        buffer.write(0.25f);
        buffer.read(7, &l, &r);
        QVERIFY(std::fabs(l - 28.0f / 36.0f) < 1e-6f);
    }

    void gainRampCountsWritesAndReads()
    {
        IAudioBuffer buffer;
        buffer.setSampleRate(44100);
        buffer.setSize(16);
        buffer.setGain(0.5f, false);
        float l = 0.0f, r = 0.0f;
        // The loops make 441 + 440 = 881 calls, which leaves the 882nd to gain() itself; 882
        // samples last 20 ms at 44100 Hz.
        for (int i = 0; i < 441; ++i)
            buffer.write(1.0f);
        for (int i = 0; i < 440; ++i)
            buffer.read(0, &l, &r);
        QVERIFY(buffer.gain() == 0.5f); // step 882 reaches the target
    }

    void framesSignals()
    {
        IAudioBuffer buffer;
        QSignalSpy frames(&buffer, &IAudioBuffer::framesChanged);
        QSignalSpy size(&buffer, &IAudioBuffer::sizeChanged);
        buffer.setSize(64);
        QCOMPARE(size.count(), 1);
        QCOMPARE(frames.count(), 1);
        // A ring of fixed size reports no new frame count while it is overwritten.
        for (int i = 0; i < 10000; ++i)
            buffer.write(0.1f);
        QCOMPARE(frames.count(), 1);
    }

    void growingModeNormalizes()
    {
        IAudioBuffer buffer;
        buffer.write(0.1f);
        buffer.write(-0.25f);
        buffer.write(0.05f);
        QCOMPARE(buffer.frames(), 3);
        // The peak magnitude is 0.25, so the gain is 4: 0.1 becomes 0.4 and the sign of the peak
        // is kept.
        buffer.normalize();
        float l = 0.0f, r = 0.0f;
        buffer.read(1, &l, &r);
        QCOMPARE(l, -1.0f);
        buffer.read(0, &l, &r);
        QVERIFY(std::fabs(l - 0.4f) < 1e-6f);
    }

    void tracesStayInsideTheItem()
    {
        InspectableDisplay display;
        display.setSize(QSizeF(300, 100));
        // Both samples exceed full scale and must be limited to +1 and -1 before they are drawn; y
        // grows downwards.
        display.inBuffer()->write(5.0f);
        display.outBuffer()->write(-5.0f);
        QSGNode* root = display.paint();
        QVERIFY(root);
        QCOMPARE(root->childCount(), 2);
        const auto* in = trace(root, 0);
        const auto* out = trace(root, 1);
        const int newest = ZMDisplay::kFrames - 1;
        QCOMPARE(in[newest].y, 100.0f); // +1 at the bottom edge
        QCOMPARE(out[newest].y, 0.0f);  // -1 at the top edge
        QCOMPARE(in[0].y, 50.0f);       // silence on the centre line
        QCOMPARE(int(out[0].r), 255);
        QCOMPARE(int(in[0].r), 123);
        // The points are 300 / kFrames apart from x = 0, so the newest one ends one step short of
        // the right edge.
        QVERIFY(std::fabs(in[newest].x - float(newest) * 300.0f / ZMDisplay::kFrames) < 0.05f);
        delete root;
    }

    void zeroSizedItem()
    {
        // No size is set, so width and height are 0 and every vertex must fall on the origin.
        InspectableDisplay display;
        display.inBuffer()->write(0.5f);
        QSGNode* root = display.paint();
        const auto* in = trace(root, 0);
        for (int i = 0; i < ZMDisplay::kFrames; ++i) {
            QCOMPARE(in[i].x, 0.0f);
            QCOMPARE(in[i].y, 0.0f);
        }
        delete root;

        // Without input samples no node is returned, so there is nothing to delete.
        display.inBuffer()->setSize(0);
        QCOMPARE(display.paint(), nullptr);
    }
};

QTEST_MAIN(ScopeBufferTest)
#include "ScopeBufferTest.moc"
