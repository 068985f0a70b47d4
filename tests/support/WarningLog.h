#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace test_support {

// The warnings written while it lives (passed on to the handler before it);
// with withInfo, the information lines as well.
class WarningLog
{
public:
    explicit WarningLog(bool withInfo = false)
    {
        s_lines.clear();
        s_withInfo = withInfo;
        s_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(s_previous); }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    QStringList lines() const { return s_lines; }
    QString all() const { return s_lines.join(QLatin1Char('\n')); }
    // Whether a line names the file and says why.
    bool says(const QString& file, const QString& reason) const
    {
        for (const QString& line : qAsConst(s_lines)) {
            if (line.contains(file) && line.contains(reason))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg || (s_withInfo && type == QtInfoMsg))
            s_lines.append(message);
        s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_withInfo = false;
};

} // namespace test_support
