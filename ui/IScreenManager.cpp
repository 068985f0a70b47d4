/*
 * Fits a window of a preferred size to the first screen and keeps that fit current. The
 * constructor picks the screen; watch() measures it once, then ties its geometry and DPI signals
 * to a new calculation. updateOptimalGeometry() stores what fit() works out, both rectangle and
 * scale, so a factor given to setScaleFactor() lasts only until the next calculation. With no
 * screen, the calculation leaves everything as it was.
 */
#include "IScreenManager.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
constexpr double kHeightShare = 0.9;
constexpr float kShrinkStep = 0.78125f;
constexpr int kMaximumSteps = 6;

IScreenManager* s_instance = nullptr;
} // namespace

IScreenManager::IScreenManager(QObject* parent) : QObject(parent)
{
    // The manager constructed last is the one instance() returns.
    s_instance = this;
    if (!QGuiApplication::instance())
        return;
    const auto screens = QGuiApplication::screens();
    if (!screens.isEmpty())
        watch(screens.first());
}

IScreenManager::~IScreenManager()
{
    if (s_instance == this)
        s_instance = nullptr;
}

IScreenManager* IScreenManager::instance()
{
    return s_instance;
}

void IScreenManager::watch(QScreen* screen)
{
    m_screen = screen;
    updateOptimalGeometry(false);
    m_physicalDpi = static_cast<float>(screen->physicalDotsPerInch());
    m_logicalDpi = static_cast<float>(screen->logicalDotsPerInch());

    connect(screen, &QScreen::geometryChanged, this, [this] {
        updateOptimalGeometry(true);
        emit geometryChanged();
        emit scaleFactorChanged();
    });
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this](qreal dpi) {
        m_logicalDpi = static_cast<float>(dpi);
        updateOptimalGeometry(true);
        emit logicalDpiChanged();
        emit scaleFactorChanged();
    });
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, [this](qreal dpi) {
        m_physicalDpi = static_cast<float>(dpi);
        updateOptimalGeometry(true);
        emit physicalDpiChanged();
        emit scaleFactorChanged();
    });
}

void IScreenManager::setOrientation(int orientation)
{
    m_orientation = orientation;
    emit orientationChanged();
}

QRect IScreenManager::geometry() const
{
    return m_screen ? m_screen->geometry() : QRect();
}

void IScreenManager::setScaleFactor(float scaleFactor)
{
    m_scaleFactor = scaleFactor;
    emit scaleFactorChanged();
}

void IScreenManager::setPreferredSize(QSize size)
{
    m_preferredSize = size;
    updateOptimalGeometry(false);
}

float IScreenManager::mmToPx(float mm) const
{
    if (!m_screen)
        return 0.0f;
    // At 96 dpi, 25.4 mm gives 96 px at scale 1 and 75 px at scale 0.78125.
    return static_cast<float>(double(mm) * (m_screen->physicalDotsPerInch() / 25.4) * double(m_scaleFactor));
}

// Only the height decides whether to shrink; the width follows by the same factor. For a 1920x1080
// screen and a preferred 1200x1000, the limit is 972, so one step gives 937.5x781.25, and the
// centred result is 937x781 at (491, 149). Once kMaximumSteps is reached, the size is used even if
// it is still above the limit.
IScreenManager::Fit IScreenManager::fit(QSize screen, QSize preferred)
{
    const double limit = kHeightShare * screen.height();
    Fit result;
    float w = static_cast<float>(preferred.width());
    float h = static_cast<float>(preferred.height());
    if (preferred.height() > limit) {
        while (result.steps < kMaximumSteps) {
            w *= kShrinkStep;
            h *= kShrinkStep;
            result.scaleFactor *= kShrinkStep;
            ++result.steps;
            if (h < limit)
                break;
        }
    }
    const int x = static_cast<int>(static_cast<float>(screen.width() / 2) - 0.5f * w);
    const int y = static_cast<int>(static_cast<float>(screen.height() / 2) - 0.5f * h);
    result.geometry = QRect(x, y, static_cast<int>(w), static_cast<int>(h));
    return result;
}

void IScreenManager::updateOptimalGeometry(bool emitSignal)
{
    if (!m_screen)
        return;
    const Fit result = fit(m_screen->geometry().size(), m_preferredSize);
    // The scale factor is announced once per shrinking step.
    m_scaleFactor = 1.0f;
    // The factor is rebuilt from 1 on each call, so repeated calls do not compound it. Two steps
    // announce 0.78125 and then 0.6103515625; no steps announce nothing, which is why the screen's
    // handlers emit the signal themselves afterwards.
    for (int step = 0; step < result.steps; ++step) {
        m_scaleFactor *= kShrinkStep;
        emit scaleFactorChanged();
    }
    m_optimalGeometry = result.geometry;
    if (emitSignal)
        emit optimalGeometryChanged(m_optimalGeometry);
}

QVariantMap IScreenManager::getSafeAreaMargins(QQuickWindow*)
{
    return {{QStringLiteral("top"), 0},
            {QStringLiteral("right"), 0},
            {QStringLiteral("bottom"), 0},
            {QStringLiteral("left"), 0}};
}
