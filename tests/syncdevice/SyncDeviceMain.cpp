// One device of a library as a process of its own, for the sync tests that kill devices at random
// points: the program's own library object on a library folder, with a support folder and device
// id of its own.
//
//   sync_device edit <library> <support> <name> <device id> <seed> <first step> <steps>
//       Makes and edits the device's own records; after each change is written into the log it
//       prints "saved\t<uid>\t<title>\t<notes>". Ends with "closed" after a clean close.
//   sync_device taxsplits <library> <support> <name> <device id> <seed> <steps>
//       Edits the tax splits and amounts of the library's documents as the tax panel does (a rate
//       for the whole gross, an amount typed into a line, another gross), syncing now and then.
//   sync_device settle <library> <support> <name> <device id>
//       Opens, syncs, and prints each record as "record\t<uid>\t<JSON of its values>", then
//       "closed".
// Anything else on standard output is not part of this protocol; errors go to standard error.

#include "SyncHarness.h"
#include "TestSupport.h"

#include "foundation/QmJSON.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace
{

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int fail(const QString &why)
{
    std::fputs((why + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return 2;
}

int edit(SimDevice &d, quint32 seed, int firstStep, int steps)
{
    QRandomGenerator rng(seed);
    const QString prefix = d.name() + QLatin1Char(' ');
    for (int step = firstStep; step < firstStep + steps; ++step) {
        QList<BaseSchema *> own;
        for (QmManagedObject *o :
            d.context()->qmFetch(QStringLiteral("TagSchema"), QmPredicate::truePredicate())) {
            auto *r = static_cast<BaseSchema *>(o);
            if (r->title().startsWith(prefix))
                own << r;
        }
        BaseSchema *r = nullptr;
        if (own.isEmpty() || rng.bounded(3) == 0) {
            r = BaseSchema::qmCreateRecord(
                d.context(), QStringLiteral("TagSchema"), {}, prefix + QString::number(step));
        } else {
            r = own[rng.bounded(int(own.size()))];
            r->setValue(QStringLiteral("notes"), QStringLiteral("note %1").arg(step));
        }
        const QString uid = r->uid(), title = r->title(),
                      notes = r->value(QStringLiteral("notes")).toString();
        if (!d.context()->qmSaveAndHandleError())
            return fail(QStringLiteral("save failed"));
        d.context()->processPendingChanges();
        if (d.waitForWrites() && d.manager()->unwrittenTransactionCount() == 0)
            say(QStringLiteral("saved\t%1\t%2\t%3").arg(uid, title, notes));
        if (rng.bounded(4) == 0 && !d.syncNow())
            return fail(QStringLiteral("round did not finish"));
        QThread::msleep(rng.bounded(5));
    }
    return 0;
}

Decimal decimal(const QString &text) { return Decimal::fromString(text); }

int editTaxSplits(SimDevice &d, quint32 seed, int steps)
{
    QRandomGenerator rng(seed);
    const QStringList rates { QStringLiteral("19"), QStringLiteral("7") };
    for (int step = 0; step < steps; ++step) {
        const QList<DocumentSchema *> docs = qmFetchRecords<DocumentSchema>(d.context(), qmActivePredicate(QmPredicate()), {});
        if (docs.isEmpty())
            return fail(QStringLiteral("no documents"));
        DocumentSchema *doc = docs[rng.bounded(int(docs.size()))];
        const Decimal rate = decimal(rates[rng.bounded(int(rates.size()))]);
        switch (rng.bounded(3)) {
        case 0: // the rate's button: that rate for the whole gross
            doc->setTaxForRate(qmTwoDigits(doc->gross().value_or(Decimal(0)) * rate / (Decimal(100) + rate)), rate);
            break;
        case 1: // an amount typed into the rate's line; the total follows
            doc->qmSetTaxDetailWithPercent(rate, rng.bounded(4) == 0 ? QmAmount() : QmAmount(Decimal::fromParts(rng.bounded(100, 5000), -2)));
            doc->qmTaxUpdateSum();
            break;
        default: // another gross
            doc->setGross(Decimal::fromParts(rng.bounded(1000, 50000), -2));
            break;
        }
        if (!d.context()->qmSaveAndHandleError())
            return fail(QStringLiteral("save failed"));
        d.context()->processPendingChanges();
        if (rng.bounded(3) == 0 && !d.syncNow())
            return fail(QStringLiteral("round did not finish"));
        QThread::msleep(rng.bounded(5));
    }
    return d.waitForWrites() ? 0 : fail(QStringLiteral("writes did not finish"));
}

} // namespace

int main(int argc, char **argv)
{
    testsupport::prepareTestProcess();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return fail(
            QStringLiteral("usage: sync_device edit|settle <library> <support> <name> <device id> ..."));
    const QString mode = args[1];
    auto device = SimDevice::make(args[4], QUrl::fromLocalFile(args[2] + QLatin1Char('/')), args[3], args[5]);
    if (!device->open())
        return fail(QStringLiteral("cannot open the library"));
    int result = 0;
    if (mode == QLatin1String("edit") && args.size() >= 9) {
        result = edit(*device, args[6].toUInt(), args[7].toInt(), args[8].toInt());
    } else if (mode == QLatin1String("taxsplits") && args.size() >= 8) {
        result = editTaxSplits(*device, args[6].toUInt(), args[7].toInt());
    } else if (mode == QLatin1String("settle")) {
        if (!device->syncNow() || !device->syncNow())
            return fail(QStringLiteral("round did not finish"));
        const auto records = device->snapshot();
        for (auto it = records.begin(); it != records.end(); ++it)
            say(QStringLiteral("record\t%1\t%2").arg(it.key(), QString::fromUtf8(qmJSONString(it.value()))));
    } else {
        return fail(QStringLiteral("unknown mode %1").arg(mode));
    }
    device->close();
    say(QStringLiteral("closed"));
    return result;
}
