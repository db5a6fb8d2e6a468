#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace testsupport {

TempFolder::TempFolder() : m_dir(QDir::tempPath() + QStringLiteral("/belvora-test-XXXXXX")) {}

QString TempFolder::write(const QString &relativePath, const QByteArray &bytes) const
{
    const QString path = filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray TempFolder::read(const QString &relativePath) const
{
    QFile f(filePath(relativePath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString fixturePath(const QString &relativePath)
{
#ifdef BELVORA_FIXTURES
    return QStringLiteral(BELVORA_FIXTURES "/") + relativePath;
#else
    return relativePath;
#endif
}

QByteArray readFixture(const QString &relativePath)
{
    QFile f(fixturePath(relativePath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void prepareTestProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationDomain(QStringLiteral("belvora.app"));
    QCoreApplication::setApplicationName(QStringLiteral("Belvora-tests"));
}

} // namespace testsupport
