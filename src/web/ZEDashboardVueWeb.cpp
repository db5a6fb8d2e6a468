#include "web/ZEDashboardVueWeb.h"

#include "foundation/QmDebouncer.h"
#include "foundation/QmLogger.h"
#include "library/QmDocumentSelectionSource.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZETreeObject.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QPointer>

ZEDashboardVueWeb::ZEDashboardVueWeb(std::weak_ptr<ZEBelvoraLibrary> library, QmDefaults *defaults, QObject *parent)
    : VueBaseScreen(std::move(library), defaults, parent), m_debounceSelections(std::make_unique<QmDebouncer>(0.1))
{
}

ZEDashboardVueWeb::~ZEDashboardVueWeb()
{
    ZEDashboardVueWeb::performCleanup();
}

void ZEDashboardVueWeb::setSelectionSource(std::shared_ptr<QmDocumentSelectionSource> source)
{
    if (m_source)
        m_source->changed = {};
    m_source = std::move(source);
    if (m_source) {
        QPointer<ZEDashboardVueWeb> self = this;
        m_source->changed = [self] {
            if (self)
                self->selectionChanged();
        };
    }
}

void ZEDashboardVueWeb::selectionChanged()
{
    QPointer<ZEDashboardVueWeb> self = this;
    m_debounceSelections->call([self] {
        if (self)
            self->emitSelectedObjects();
    });
}

void ZEDashboardVueWeb::setupWebView()
{
    VueBaseScreen::setupWebView();
    if (bridge())
        bridge()->on<BridgeOnReadyInfo>(QStringLiteral("ready"), [](const BridgeOnReadyInfo &info) {
            qmLog().debug(QStringLiteral("#web VueBaseViewController: WebView is ready %1 %2").arg(info.app).arg(info.version));
        });
}

void ZEDashboardVueWeb::setupViewVisible()
{
    VueBaseScreen::setupViewVisible();
    selectionChanged();
}

void ZEDashboardVueWeb::cleanupViewVisible()
{
    qmLog().debug(QStringLiteral("#web cleanupViewVisible"));
    m_debounceSelections->cancel();
}

void ZEDashboardVueWeb::performCleanup()
{
    if (m_cleaned)
        return;
    m_cleaned = true;
    m_debounceSelections->cancel();
    setSelectionSource({});
    VueBaseScreen::performCleanup();
}

BridgeEmitDashboardSelectionChangedInfo ZEDashboardVueWeb::selectionInfo() const
{
    BridgeEmitDashboardSelectionChangedInfo info;
    if (m_source)
        info.items = m_source->activeUids();
    const bool wantTitle = m_source && m_source->isFullySelected();
    const auto library = this->library();
    if (!library)
        return info;
    const ZETreeObjectPtr node = library->state()->currentTreeObject;
    if (!node)
        return info;
    QmManagedObjectContext *moc = library->moc();
    if (node->kind() == ZETreeObject::Kind::Journal && node->predicatePreviousPeriod && moc) {
        QmPredicate p = *node->predicatePreviousPeriod && QmKey("deleted_").isNotTrue();
        if (const auto &filter = library->state()->currentFilterPredicate)
            p = p && *filter;
        for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(moc, p))
            if (!doc->uid().isEmpty())
                info.itemsPrevious << doc->uid();
    }
    if (wantTitle)
        info.title = node->titleDashboard();
    return info;
}

void ZEDashboardVueWeb::emitSelectedObjects()
{
    const BridgeEmitDashboardSelectionChangedInfo info = selectionInfo();
    qmLog().debug(QStringLiteral("#web emitSelectedObjects %1 items").arg(info.items.size()));
    if (bridge())
        bridge()->emit(QStringLiteral("dashboardSelectionChanged"), info);
}

bool ZEDashboardVueWeb::dashboardAmountsNet() const
{
    const auto library = this->library();
    LocalSchema *local = library ? library->settingsLocal() : nullptr;
    return local && local->boolValue(QStringLiteral("lDashboardAmountsNet"));
}

void ZEDashboardVueWeb::setDashboardAmountsNet(bool net)
{
    const auto library = this->library();
    LocalSchema *local = library ? library->settingsLocal() : nullptr;
    if (!local)
        return;
    local->setValue(QStringLiteral("lDashboardAmountsNet"), net);
    QString error;
    if (library->moc() && !library->moc()->save(&error))
        qmLog().warning(QStringLiteral("#web cannot save the dashboard setting: ") + error);
}
