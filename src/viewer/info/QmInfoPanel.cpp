#include "viewer/info/QmInfoPanel.h"

#include <QLineEdit>

#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

QVariant qmDocumentVariant(DocumentSchema *document)
{
    if (!document)
        return {};
    return QVariant::fromValue<QmManagedObject *>(document);
}

DocumentSchema *qmDocumentFromVariant(const QVariant &value)
{
    if (!value.canConvert<QmManagedObject *>())
        return nullptr;
    return dynamic_cast<DocumentSchema *>(value.value<QmManagedObject *>());
}

QmInfoPanel::QmInfoPanel(QWidget *parent, QObject *library)
    : QmViewControllerBase(parent, library)
{
}

QmInfoPanel::~QmInfoPanel()
{
    endLifecycle();
}

DocumentSchema *QmInfoPanel::document() const
{
    DocumentSchema *doc = qmDocumentFromVariant(representedObject());
    // A record whose context went (library closed) is no longer usable.
    if (doc && !m_moc && doc->context() == nullptr)
        return nullptr;
    return doc;
}

QmManagedObjectContext *QmInfoPanel::context() const
{
    DocumentSchema *doc = document();
    return doc ? doc->context() : nullptr;
}

ZEBelvoraLibrary *QmInfoPanel::belvoraLibrary() const
{
    return qobject_cast<ZEBelvoraLibrary *>(library());
}

SettingsSchema *QmInfoPanel::settings() const
{
    QmManagedObjectContext *moc = context();
    return moc ? SettingsSchema::qmSingleton(moc) : nullptr;
}

bool QmInfoPanel::isDocumentLocked() const
{
    DocumentSchema *doc = document();
    return doc && doc->qmIsLocked();
}

QString QmInfoPanel::panelName() const
{
    return QString::fromLatin1(metaObject()->className());
}

void QmInfoPanel::refreshNow()
{
    updateLockedControls();
    refresh();
}

void QmInfoPanel::addLockedControl(QWidget *control)
{
    m_lockedControls.append(control);
    control->setEnabled(document() && !isDocumentLocked());
}

bool QmInfoPanel::saveContext()
{
    QmManagedObjectContext *moc = context();
    return moc && moc->qmSaveAndHandleError();
}

void QmInfoPanel::addRepresentedObjectObservers()
{
    DocumentSchema *doc = document();
    if (doc && doc->context()) {
        m_moc = doc->context();
        m_observation = connect(m_moc, &QmManagedObjectContext::objectsDidChange, this,
            [this](const QmObjectsDidChange &changes) { contextChanged(changes); });
    }
    refreshNow();
}

void QmInfoPanel::removeRepresentedObjectObservers()
{
    disconnect(m_observation);
    m_moc = nullptr;
}

void QmInfoPanel::contextChanged(const QmObjectsDidChange &changes)
{
    QmManagedObject *doc = qmDocumentFromVariant(representedObject());
    if (!doc)
        return;
    if (changes.deleted.contains(doc)) {
        setRepresentedObject({});
        refreshNow();
        return;
    }
    bool relevant = changes.merged || changes.remote;
    for (QmManagedObject *o : changes.updated) {
        if (o == doc || o->isKindOfEntity(SettingsSchema::kEntity) || o->entityName() != DocumentSchema::kEntity) {
            // Contacts, categories and tags carry the titles the panels show.
            relevant = true;
            break;
        }
    }
    if (!relevant)
        relevant = !changes.inserted.isEmpty();
    if (relevant)
        refreshNow();
}

void QmInfoPanel::updateLockedControls()
{
    const bool editable = document() && !isDocumentLocked();
    for (const QPointer<QWidget> &control : std::as_const(m_lockedControls))
        if (control)
            control->setEnabled(editable);
}

bool QmInfoPanel::mayRefresh(QWidget *field)
{
    auto *line = qobject_cast<QLineEdit *>(field);
    return !(field->hasFocus() && line && line->isModified());
}
