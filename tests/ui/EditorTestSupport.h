#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>

class ZMDisplay;

// Records the warnings (and worse) that Qt and QML write while the editor's
// tests run, so that any of them fails the test that caused it. Installed in
// front of the handler already in place (the test logger's), which still
// prints every message.
class MessageRecorder : public QObject
{
    Q_OBJECT

public:
    static MessageRecorder* instance();

    // Puts the recorder in front of the current message handler.
    void install();

    // install() again, in front of the test logger once it has started.
    Q_INVOKABLE void watch();

    // The warnings recorded since the last call, oldest first.
    Q_INVOKABLE QStringList take();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QMutex m_mutex;
    QStringList m_warnings;
};

// What the tests cannot see from QML alone: the division and waveform the
// effect's LFO plays for a knob value, and the web addresses the editor
// asked the platform to open (recorded instead of opening a browser).
class EditorProbe : public QObject
{
    Q_OBJECT

public:
    explicit EditorProbe(QObject* parent = nullptr);

    // The tempo division a synced LFO plays for a RATE value in 0..1, as the
    // engine's label in lower case.
    Q_INVOKABLE QString syncDivision(double rate) const;
    // The waveform index the LFO plays for a WAVE value in 0..1.
    Q_INVOKABLE int waveform(double value) const;

    // Addresses handed to the platform's browser since the last call.
    Q_INVOKABLE QStringList takeOpenedUrls();

    // Puts a folder where the data file of that name belongs, so that
    // writing the file fails; unblockDataFile(name) takes it away again.
    Q_INVOKABLE bool blockDataFile(const QString& name) const;
    Q_INVOKABLE bool unblockDataFile(const QString& name) const;

    // Gives the controller an editor window of its own (never shown) when it
    // has none, so that its keyboard switch works as in a host; and whether
    // that window takes the keyboard now.
    Q_INVOKABLE void giveEditorWindow(QObject* controller) const;
    Q_INVOKABLE bool editorTakesKeys(QObject* controller) const;

    // Sends a press of key to the window that shows item, marked as the
    // keyboard's auto-repeat while the key is held when autoRepeat is set
    // (QtTest's own key presses never are).
    Q_INVOKABLE bool pressKey(QObject* item, int key, bool autoRepeat) const;

    // Writes frames of a sine into the oscilloscope's two buffers, as the
    // kernel does on the render thread.
    Q_INVOKABLE void feedScope(ZMDisplay* display, int frames, double amplitude);
    // Whether the oscilloscope's repaint timer runs.
    Q_INVOKABLE bool scopeWatching(ZMDisplay* display) const;
    // How many times the oscilloscope looked at its buffers, and how many of
    // those looks asked for a repaint (-1 without a display).
    Q_INVOKABLE double scopeLooks(ZMDisplay* display) const;
    Q_INVOKABLE double scopeRepaints(ZMDisplay* display) const;

public slots:
    void openUrl(const QUrl& url);

private:
    QStringList m_openedUrls;
    double m_scopePhase = 0.0;
};
