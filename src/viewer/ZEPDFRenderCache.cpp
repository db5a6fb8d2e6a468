#include "viewer/ZEPDFRenderCache.h"

#include <QPointer>

#include <algorithm>

ZEPDFRenderCache::ZEPDFRenderCache(qint64 byteLimit, QObject *parent)
    : QObject(parent)
    , m_limit(byteLimit)
{
    // The renderer serialises the pages of one file anyway; a second thread lets a page of another
    // file (an appended one) go on meanwhile.
    m_pool.setMaxThreadCount(2);
    m_pool.setObjectName(QStringLiteral("belvora.pdfview.render"));
}

ZEPDFRenderCache::~ZEPDFRenderCache()
{
    for (const Pending &p : std::as_const(m_pending))
        p.cancelled->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

QImage ZEPDFRenderCache::image(const Key &key)
{
    auto it = m_images.constFind(key);
    if (it == m_images.constEnd())
        return {};
    auto pos = std::find(m_order.begin(), m_order.end(), key);
    if (pos != m_order.end())
        m_order.splice(m_order.end(), m_order, pos);
    return *it;
}

QImage ZEPDFRenderCache::anyImage(const void *page, int rotation) const
{
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        if (it->page == page && it->rotation == rotation)
            return m_images.value(*it);
    return {};
}

void ZEPDFRenderCache::beginPass()
{
    for (Pending &p : m_pending)
        p.renewed = false;
}

void ZEPDFRenderCache::request(const Key &key, Job job)
{
    if (m_images.contains(key))
        return;
    auto it = m_pending.find(key);
    if (it != m_pending.end()) {
        it->renewed = true;
        return;
    }
    Pending pending;
    pending.cancelled = std::make_shared<std::atomic_bool>(false);
    m_pending.insert(key, pending);
    QPointer<ZEPDFRenderCache> guard(this);
    auto cancelled = pending.cancelled;
    m_pool.start([guard, key, cancelled, job = std::move(job)] {
        if (cancelled->load())
            return;
        QImage image = job();
        if (cancelled->load())
            return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, key, cancelled, image] {
                if (!guard || cancelled->load())
                    return;
                guard->m_pending.remove(key);
                if (!image.isNull())
                    guard->insert(key, image);
                Q_EMIT guard->rendered();
            },
            Qt::QueuedConnection);
    });
}

void ZEPDFRenderCache::endPass()
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!it->renewed) {
            it->cancelled->store(true);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void ZEPDFRenderCache::clear()
{
    for (const Pending &p : std::as_const(m_pending))
        p.cancelled->store(true);
    m_pending.clear();
    m_images.clear();
    m_order.clear();
    m_bytes = 0;
}

void ZEPDFRenderCache::waitForIdle()
{
    m_pool.waitForDone();
}

void ZEPDFRenderCache::insert(const Key &key, const QImage &image)
{
    if (m_images.contains(key))
        return;
    m_images.insert(key, image);
    m_order.push_back(key);
    m_bytes += image.sizeInBytes();
    // Keep at least the newest image, however large.
    while (m_bytes > m_limit && m_order.size() > 1) {
        const Key old = m_order.front();
        m_order.pop_front();
        m_bytes -= m_images.take(old).sizeInBytes();
    }
}
