#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// A named set of background, foreground and highlight colours. The stored
// colours never change; the mode decides what the colour getters return:
// Night gives the stored colours, Day swaps background and foreground and
// inverts the highlight. Any other mode gives invalid colours.
//
// GUI thread only. Registered for QML as ColorScheme (module Corvessa 1.0).
class IColorScheme : public QObject
{
    Q_OBJECT
    /// Effective background colour for the current mode.
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY backgroundColorChanged)
    /// Effective foreground (text and lines) colour for the current mode.
    Q_PROPERTY(QColor foregroundColor READ foregroundColor NOTIFY foregroundColorChanged)
    /// Effective accent colour for the current mode.
    Q_PROPERTY(QColor highlightColor READ highlightColor NOTIFY highlightColorChanged)

public:
    enum Mode
    {
        Night = 0,
        Day = 1
    };
    Q_ENUM(Mode)

    explicit IColorScheme(QObject* parent = nullptr, const QString& name = QString(),
                          const QColor& background = Qt::black, const QColor& foreground = Qt::white,
                          const QColor& highlight = Qt::darkGray);

    QString name() const { return m_name; }
    int mode() const { return m_mode; }
    // Stores the mode and always announces all three colours.
    void setMode(int mode);

    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QColor highlightColor() const;

signals:
    void backgroundColorChanged();
    void foregroundColorChanged();
    void highlightColorChanged();

private:
    int m_mode = Night;
    QString m_name;
    QColor m_background;
    QColor m_foreground;
    QColor m_highlight;
};
