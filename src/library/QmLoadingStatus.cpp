#include "library/QmLoadingStatus.h"

#include "foundation/QmOperationQueue.h"
#include "library/QmLibraryTexts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <chrono>

namespace
{
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

QmLoadingStatus::QmLoadingStatus(QObject *parent)
    : QObject(parent)
    , m_message(qmLibraryText(QStringLiteral("overlay.loading")))
{
    m_lastUpdate = now();
}

QmLoadingStatus &QmLoadingStatus::shared()
{
    static QmLoadingStatus *instance = [] {
        auto *status = new QmLoadingStatus();
        if (QCoreApplication *app = QCoreApplication::instance(); app && status->thread() != app->thread())
            status->moveToThread(app->thread());
        return status;
    }();
    return *instance;
}

double QmLoadingStatus::now() const
{
    return m_clock ? m_clock() : steadySeconds();
}

void QmLoadingStatus::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void QmLoadingStatus::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged(m_message);
}

void QmLoadingStatus::reset()
{
    m_count = 0;
    m_lastUpdate = now();
    setMessage(qmLibraryText(QStringLiteral("overlay.loading")));
}

void QmLoadingStatus::showTextIndexBuild()
{
    QPointer<QmLoadingStatus> self(this);
    qmRunOnMainThread(this, [self] {
        if (self)
            self->setMessage(qmLibraryText(QStringLiteral("overlay.loading.textIndex")));
    });
}

void QmLoadingStatus::countTransaction()
{
    ++m_count;
    const double t = now();
    double last = m_lastUpdate.load();
    if (t - last < updateInterval)
        return;
    // Only the thread that moves the time forward schedules the refresh.
    if (!m_lastUpdate.compare_exchange_strong(last, t))
        return;
    QPointer<QmLoadingStatus> self(this);
    qmRunOnMainThread(this, [self] {
        if (self)
            self->setMessage(
                qmLibraryText(QStringLiteral("overlay.loading.transactions")).arg(self->m_count.load()));
    });
}
