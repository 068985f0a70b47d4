/*
 * Hands out the process's Qt application: an existing one is adopted, otherwise one is built from
 * the command line the system keeps for the process.
 */
#include "Application.h"

#include <QFile>
#include <QGuiApplication>

#include <cstring>

namespace {
// Kept for the life of the process, as QGuiApplication requires.
QGuiApplication* s_application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
int s_argc = 0;
char** s_argv = nullptr;

// The host program's arguments, in order.
QList<QByteArray> processArguments()
{
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QList<QByteArray> arguments;
    if (cmdline.open(QIODevice::ReadOnly)) {
        arguments = cmdline.readAll().split('\0');
        // Each argument ends with a NUL, so "host", NUL, "-x", NUL splits into "host", "-x" and an
        // empty tail, which goes here.
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
    }
    if (arguments.isEmpty())
        arguments << QByteArrayLiteral("host");
    return arguments;
}
} // namespace

QGuiApplication* application()
{
    // The lookup at load time finds nothing when the host creates its application later, so it is
    // repeated here.
    if (!s_application)
        s_application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (s_application)
        return s_application;

    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    const QList<QByteArray> arguments = processArguments();
    s_argc = arguments.size();
    s_argv = new char*[std::size_t(s_argc) + 1];
    for (int i = 0; i < s_argc; ++i)
        s_argv[i] = qstrdup(arguments.at(i).constData());
    s_argv[s_argc] = nullptr;
    // Qt needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_PluginApplication);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    s_application = new QGuiApplication(s_argc, s_argv);
    return s_application;
}
