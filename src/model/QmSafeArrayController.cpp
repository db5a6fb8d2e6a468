#include "model/QmSafeArrayController.h"

#include "foundation/QmLogger.h"
#include "model/BaseSchema.h"

QmSafeArrayController::QmSafeArrayController(QObject *parent)
    : QObject(parent)
{
    m_delayedFetch.setSingleShot(true);
    m_delayedFetch.setInterval(0);
    connect(&m_delayedFetch, &QTimer::timeout, this, &QmSafeArrayController::prepareContent);
}

QmSafeArrayController::~QmSafeArrayController()
{
    m_delayedFetch.stop();
    disconnect(m_observation);
}

void QmSafeArrayController::setFilterPredicate(const QmPredicate &p)
{
    m_filterPredicate = p;
    Q_EMIT contentChanged();
}

void QmSafeArrayController::setAutomaticallyPreparesContent(bool on)
{
    m_autoPrepare = on;
    disconnect(m_observation);
    if (on && m_moc && !m_invalidated)
        m_observation = connect(m_moc, &QmManagedObjectContext::didSave, this, [this] { fetch(); });
}

QList<QmManagedObject *> QmSafeArrayController::arrangedObjects() const
{
    QList<QmManagedObject *> out;
    for (QmManagedObject *o : m_content)
        if (m_filterPredicate.evaluate(o))
            out.append(o);
    return out;
}

void QmSafeArrayController::fetch()
{
    if (isBlocked()) {
        qmLog().debug(QStringLiteral("#safeArrayController fetch: blocked"));
        return;
    }
    m_delayedFetch.start();
}

void QmSafeArrayController::prepareContent()
{
    if (isBlocked()) {
        qmLog().debug(QStringLiteral("#safeArrayController prepareContent: blocked"));
        return;
    }
    load(defaultFetchRequest());
}

QmFetchRequest QmSafeArrayController::defaultFetchRequest() const
{
    if (isBlocked()) {
        qmLog().debug(QStringLiteral(
            "#safeArrayController defaultFetchRequest: blocked, returning empty fetch request"));
        return QmFetchRequest(QString(), QmPredicate::falsePredicate());
    }
    QmFetchRequest request(m_entityName, m_fetchPredicate);
    request.sortDescriptors = m_sort;
    return request;
}

void QmSafeArrayController::qmForceLoad()
{
    if (m_entityName.isEmpty() || !m_moc)
        return;
    QmFetchRequest request(m_entityName, qmPredicateNotDeleted());
    request.sortDescriptors = m_sort;
    load(request);
}

void QmSafeArrayController::load(const QmFetchRequest &request)
{
    if (!m_moc || !m_moc->hasStore() || request.entityName.isEmpty())
        return;
    QString error;
    const QList<QmManagedObject *> rows = m_moc->fetch(request, &error);
    if (!error.isEmpty()) {
        qmLog().warning(QStringLiteral("Failed to fetch data: %1").arg(error));
        return;
    }
    m_content = rows;
    Q_EMIT contentChanged();
}

void QmSafeArrayController::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    m_delayedFetch.stop();
    disconnect(m_observation);
    m_moc = nullptr;
}
