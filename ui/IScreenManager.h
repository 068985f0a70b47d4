#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVariantMap>

class QQuickWindow;
class QScreen;

// Watches the screen that shows the editor and works out the editor's
// optimal size: the preferred size, shrunk in steps of 0.78125 (at most six)
// until it fits into nine tenths of the screen height, and centred. Also
// publishes the screen's dots per inch and the resulting scale factor.
//
// GUI thread only.
class IScreenManager : public QObject
{
    Q_OBJECT
    /// A value of Orientation; set from outside only.
    Q_PROPERTY(int orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)
    /// The watched screen's current geometry, read live.
    Q_PROPERTY(QRect geometry READ geometry NOTIFY geometryChanged)
    /// The screen's physical dots per inch (0 without a screen).
    Q_PROPERTY(float physicalDpi READ physicalDpi NOTIFY physicalDpiChanged)
    /// The screen's logical dots per inch (0 without a screen).
    Q_PROPERTY(float logicalDpi READ logicalDpi NOTIFY logicalDpiChanged)
    /// Ratio between the optimal and the preferred size (1 when it fits).
    Q_PROPERTY(float scaleFactor READ scaleFactor WRITE setScaleFactor NOTIFY scaleFactorChanged)

public:
    enum Orientation
    {
        Unknown = 0,
        Portrait = 1,
        PortraitUpsideDown = 2,
        LandscapeLeft = 3,
        LandscapeRight = 4,
        FaceUp = 5,
        FaceDown = 6
    };
    Q_ENUM(Orientation)

    explicit IScreenManager(QObject* parent = nullptr);
    ~IScreenManager() override;

    // The most recently constructed screen manager; null once it is destroyed.
    static IScreenManager* instance();

    int orientation() const { return m_orientation; }
    void setOrientation(int orientation);
    QRect geometry() const;
    float physicalDpi() const { return m_physicalDpi; }
    float logicalDpi() const { return m_logicalDpi; }
    float scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float scaleFactor);
    void resetScaleFactor() { m_scaleFactor = 1.0f; }

    void setPreferredSize(QSize size);
    QSize preferredSize() const { return m_preferredSize; }
    QRect optimalGeometry() const { return m_optimalGeometry; }
    float mmToPx(float mm) const;
    void updateOptimalGeometry(bool emitSignal);

    // The fitting rule on its own: the preferred size shrunk in steps until
    // its height is below nine tenths of the screen height, centred.
    struct Fit
    {
        QRect geometry;
        float scaleFactor = 1.0f;
        int steps = 0;
    };
    static Fit fit(QSize screen, QSize preferred);

public slots:
    QVariantMap getSafeAreaMargins(QQuickWindow* window);

signals:
    void geometryChanged();
    void physicalDpiChanged();
    void logicalDpiChanged();
    void scaleFactorChanged();
    void optimalGeometryChanged(QRect rect);
    void orientationChanged();

private:
    void watch(QScreen* screen);

    int m_orientation = Unknown;
    float m_physicalDpi = 0.0f;
    float m_logicalDpi = 0.0f;
    float m_scaleFactor = 1.0f;
    // Cleared by Qt when the screen goes away, so a removed screen is never read.
    QPointer<QScreen> m_screen;
    QRect m_optimalGeometry;
    QSize m_preferredSize{1024, 768};
};
