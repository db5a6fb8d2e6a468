// The journeys' reader of a library: the project's own library object opens the folder as a device
// of its own (support folder given), syncs, and prints every record as
// "record\t<uid>\t<JSON of its values>". The password of an encrypted library comes in the
// environment (JOURNEY_LIBRARY_PASSWORD), never on the command line.
//
//   journey_library_reader <library> <support>

#include "SyncHarness.h"
#include "TestSupport.h"

#include "foundation/QmJSON.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    testsupport::prepareTestProcess();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: journey_library_reader <library> <support>\n", stderr);
        return 2;
    }
    auto device = SimDevice::make(QStringLiteral("reader"), QUrl::fromLocalFile(args[1] + QLatin1Char('/')), args[2]);
    std::optional<QString> password;
    if (qEnvironmentVariableIsSet("JOURNEY_LIBRARY_PASSWORD"))
        password = qEnvironmentVariable("JOURNEY_LIBRARY_PASSWORD");
    if (!device->open(password)) {
        std::fprintf(stderr, "cannot open the library: %s\n", device->openError().toUtf8().constData());
        return 1;
    }
    if (!device->syncNow()) {
        std::fputs("the sync round did not finish\n", stderr);
        return 1;
    }
    const auto records = device->snapshot();
    for (auto it = records.begin(); it != records.end(); ++it)
        std::fputs(QStringLiteral("record\t%1\t%2\n").arg(it.key(), QString::fromUtf8(qmJSONString(it.value()))).toUtf8().constData(),
            stdout);
    device->close();
    return 0;
}
