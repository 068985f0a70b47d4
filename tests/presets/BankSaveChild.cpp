// Saves a bank in a process the bank test can interrupt.
//
//   presets_bank_save_child killed FILE     saves a bank of 2000 presets to
//                                           FILE with a file size limit far
//                                           below its size, so the kernel
//                                           kills the process in the middle
//                                           of the write (SIGXFSZ)
//   presets_bank_save_child full-disk FILE  the same with SIGXFSZ ignored:
//                                           the write fails as on a full disk;
//                                           prints "save failed" or "saved"
//
//   presets_bank_save_child create N TAG    saves N new presets "TAG-0" ...
//                                           into "Local" (IPatchManager::
//                                           create), one after the other,
//                                           stars each one saved, and prints
//                                           "saved TAG-i" for each create
//                                           that reported success; events
//                                           (the bank's file watch) are
//                                           handled between two saves, as
//                                           in a host
//
// FILE is relative to the data folder; the test's environment (HOME) decides
// where that is.

#include "IPatch.h"
#include "IPatchBank.h"
#include "IPatchManager.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kPresets = 2000;

void fill(IPatchBank& bank, IPatchManager& manager)
{
    bank.setPatches({});
    for (int i = 0; i < kPresets; ++i) {
        auto* patch = new IPatch(&manager);
        patch->setName(QStringLiteral("preset %1").arg(i));
        for (int id = 0; id < 10; ++id)
            patch->setParameter(id, double(i % 97) / 97.0);
        bank.addPatch(patch);
    }
}

bool createPresets(int count, const QString& tag)
{
    IPatchManager manager;
    for (int i = 0; i < count; ++i) {
        IPatch source(&manager);
        for (int id = 0; id < 10; ++id)
            source.setParameter(id, double((i + id) % 11) / 11.0);
        const QString name = QStringLiteral("%1-%2").arg(tag).arg(i);
        if (manager.create(&source, name, QStringLiteral("Local"), {QStringLiteral("chorus")})) {
            std::printf("saved %s\n", qPrintable(name));
            std::fflush(stdout);
            manager.addToFavorites(manager.patch());
        }
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && !(arguments.size() == 4 && arguments.at(1) == QLatin1String("create")))
        return 2;

    if (arguments.at(1) == QLatin1String("create"))
        return createPresets(arguments.at(2).toInt(), arguments.at(3)) ? 0 : 1;

    IPatchManager manager;
    IPatchBank bank(&manager);
    bank.setReadOnly(false);
    bank.setFilename(arguments.at(2));

    const QString mode = arguments.at(1);
    if (mode != QLatin1String("killed") && mode != QLatin1String("full-disk"))
        return 2;

    bank.load();
    fill(bank, manager);

    // Writes past 16 KiB exceed the limit: by default the process is killed
    // there (without a core file); ignoring the signal makes the write fail.
    const rlimit noCore{0, 0};
    const rlimit limit{16 * 1024, 16 * 1024};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    if (mode == QLatin1String("full-disk"))
        std::signal(SIGXFSZ, SIG_IGN);
    std::printf("%s\n", bank.save() ? "saved" : "save failed");
    return 0;
}
