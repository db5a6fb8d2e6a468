#include "QmWebInstall.h"

#include "foundation/QmDefaults.h"
#include "library/QmDocumentSelectionSource.h"
#include "library/ZEBelvoraLibrary.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ui/DocumentListDestinationManager.h"
#include "viewer/info/ZEInfoViewController.h"
#include "web/ui/ZEDashboardVue.h"
#include "web/ui/ZEHistoryView.h"

#include <QPointer>

namespace
{
// The list's array controller as the dashboard sees it.
class ArraySelectionSource : public QmDocumentSelectionSource
{
public:
    explicit ArraySelectionSource(ZEDocumentArrayController *array) : m_array(array)
    {
        if (!array)
            return;
        auto notify = [this] {
            if (changed)
                changed();
        };
        m_connections << QObject::connect(array, &ZEDocumentArrayController::selectionDidUpdate, notify)
                      << QObject::connect(array, &QAbstractItemModel::modelReset, notify);
    }
    ~ArraySelectionSource() override
    {
        for (const auto &c : std::as_const(m_connections))
            QObject::disconnect(c);
    }
    QStringList activeUids() const override { return m_array ? m_array->activeUids() : QStringList(); }
    QList<DocumentSchema *> activeRecords() const override { return m_array ? m_array->activeRecords() : QList<DocumentSchema *>(); }
    bool isFullySelected() const override { return m_array && m_array->isFullySelected(); }

private:
    QPointer<ZEDocumentArrayController> m_array;
    QList<QMetaObject::Connection> m_connections;
};
} // namespace

bool qmWebAppReplacesContent()
{
    return QmDefaults::standard().boolValue(QmDefaultsKey::ReplaceClassic);
}

void qmInstallWebScreens()
{
    DocumentListDestinationManager::Factories factories = DocumentListDestinationManager::factories();
    factories.dashboard = [](const std::shared_ptr<ZEBelvoraLibrary> &library, ZEDocumentArrayController *array) -> QWidget * {
        return new ZEDashboardVue(library, std::make_shared<ArraySelectionSource>(array));
    };
    DocumentListDestinationManager::setFactories(std::move(factories));
    ZEInfoViewController::setHistoryFactory([](QObject *object) -> QWidget * {
        auto *library = qobject_cast<ZEBelvoraLibrary *>(object);
        return library ? new ZEHistoryView(library->shared_from_this()) : nullptr;
    });
}
