#include "QmScriptingClient.h"

#include "foundation/AppInfo.h"
#include "platform/dbus/QmApplicationService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QTextStream>
#include <QVariantMap>

#include <cstdio>

namespace
{

int usage()
{
    QTextStream(stderr)
        << "usage: belvora script import <value> [--type url|path|json|mail|html]\n"
           "       belvora script export [entity] [--format json|plist] [--file <path> [--replace]] [--paid]\n"
           "                             [--confirmed] [--mark] [--date-type <attribute>]\n"
           "                             [--from <date>] [--to <date>]\n";
    return 2;
}

} // namespace

int qmRunScriptClient(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.front();
    QStringList rest = arguments.mid(1);
    QString positional;
    QVariantMap options;
    QString type;
    while (!rest.isEmpty()) {
        const QString a = rest.takeFirst();
        const auto next = [&rest](QString *out) {
            if (rest.isEmpty())
                return false;
            *out = rest.takeFirst();
            return true;
        };
        QString v;
        if (a == QLatin1String("--type") && next(&v))
            type = v;
        else if (a == QLatin1String("--format") && next(&v))
            options.insert(QStringLiteral("format"), v);
        else if (a == QLatin1String("--file") && next(&v))
            options.insert(QStringLiteral("file"), v);
        else if (a == QLatin1String("--date-type") && next(&v))
            options.insert(QStringLiteral("dateType"), v);
        else if (a == QLatin1String("--from") && next(&v))
            options.insert(QStringLiteral("from"), v);
        else if (a == QLatin1String("--to") && next(&v))
            options.insert(QStringLiteral("to"), v);
        else if (a == QLatin1String("--paid") || a == QLatin1String("--confirmed")
            || a == QLatin1String("--mark") || a == QLatin1String("--replace"))
            options.insert(a.mid(2), true);
        else if (!a.startsWith(QLatin1String("--")) && positional.isNull())
            positional = a;
        else
            return usage();
    }
    QDBusMessage call;
    const QString service = QString::fromLatin1(foundation::kApplicationId);
    const QString interface = QStringLiteral("app.belvora.Belvora.Scripting");
    if (command == QLatin1String("import")) {
        if (positional.isNull())
            return usage();
        call = QDBusMessage::createMethodCall(
            service, QmApplicationService::kObjectPath, interface, QStringLiteral("ImportChecked"));
        // The program runs elsewhere: a path is its caller's, relative to the caller's folder.
        if (type == QLatin1String("path"))
            positional = QFileInfo(positional).absoluteFilePath();
        call << QVariant::fromValue(QDBusVariant(positional)) << type;
    } else if (command == QLatin1String("export")) {
        call = QDBusMessage::createMethodCall(
            service, QmApplicationService::kObjectPath, interface, QStringLiteral("ExportChecked"));
        call << positional << options;
    } else {
        return usage();
    }
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 25000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        QTextStream(stderr) << "belvora is not running or did not answer: " << reply.errorMessage() << "\n";
        return 1;
    }
    const QByteArray answer = reply.arguments().at(1).toString().toUtf8();
    if (!reply.arguments().front().toBool()) {
        QTextStream(stderr) << "belvora script " << command << ": " << QString::fromUtf8(answer) << "\n";
        return 1;
    }
    std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
    if (!answer.endsWith('\n'))
        std::fputc('\n', stdout);
    return 0;
}
