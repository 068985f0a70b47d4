/*
 * Derives the effective colours from the stored ones at read time. setMode() only stores the
 * number and signals, so QML bindings call the getters again, and these choose by the mode then
 * set.
 */
#include "IColorScheme.h"

#include <QtQml/qqml.h>

IColorScheme::IColorScheme(QObject* parent, const QString& name, const QColor& background,
                           const QColor& foreground, const QColor& highlight)
    : QObject(parent), m_name(name), m_background(background), m_foreground(foreground),
      m_highlight(highlight)
{
    // The function-local static runs the registration once, when the first scheme is constructed,
    // however many follow.
    static const int qmlTypeId = qmlRegisterType<IColorScheme>("Corvessa", 1, 0, "ColorScheme");
    Q_UNUSED(qmlTypeId)
}

void IColorScheme::setMode(int mode)
{
    m_mode = mode;
    emit backgroundColorChanged();
    emit foregroundColorChanged();
    emit highlightColorChanged();
}

QColor IColorScheme::backgroundColor() const
{
    switch (m_mode) {
    case Night:
        return m_background;
    case Day:
        return m_foreground;
    default:
        return {};
    }
}

QColor IColorScheme::foregroundColor() const
{
    switch (m_mode) {
    case Night:
        return m_foreground;
    case Day:
        return m_background;
    default:
        return {};
    }
}

QColor IColorScheme::highlightColor() const
{
    switch (m_mode) {
    case Night:
        return m_highlight;
    case Day:
        // Inverts channel by channel: (200, 40, 0) becomes (55, 215, 255). Alpha is not carried
        // over, so the result is opaque.
        return QColor(255 - m_highlight.red(), 255 - m_highlight.green(), 255 - m_highlight.blue());
    default:
        return {};
    }
}
