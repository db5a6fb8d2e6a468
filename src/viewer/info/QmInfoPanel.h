#pragma once

#include "uikit/QmViewController.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

class DocumentSchema;
class QmManagedObjectContext;
class SettingsSchema;
class ZEBelvoraLibrary;
struct QmObjectsDidChange;

// The base of the info sidebar's panels. A panel follows the document the sidebar hands it as
// represented object: refresh() runs when the document is set and whenever the document's context
// reports a change of the document or of the library's shared settings record (the lock lives
// there), including changes merged from other devices. Editing widgets registered with
// addLockedControl() are enabled exactly while the document is not locked (qmIsNotLocked); every
// edit still checks the lock itself.
//
// The panel keeps no document of its own beyond the represented object (a QmManagedObject * in a
// QVariant); a document deleted from its context is dropped. GUI thread only.
class QmInfoPanel : public QmViewControllerBase
{
    Q_OBJECT

public:
    explicit QmInfoPanel(QWidget *parent = nullptr, QObject *library = nullptr);
    ~QmInfoPanel() override;

    // The represented document, or nullptr.
    DocumentSchema *document() const;
    // The document's context, or nullptr.
    QmManagedObjectContext *context() const;
    // The panel's library as the library document (nullptr when none or another kind of object).
    ZEBelvoraLibrary *belvoraLibrary() const;
    // The library's shared settings record, or nullptr.
    SettingsSchema *settings() const;
    bool isDocumentLocked() const;

    // The panel's name for the panel lists ("ZEInfoGross"); the class name.
    QString panelName() const;

    // Refreshes the panel from the document at once (the sidebar and tests call it).
    void refreshNow();

protected:
    // Shows the document's values; called with a document or (after the document went) none.
    virtual void refresh() { }
    // Enabled while the document is not locked.
    void addLockedControl(QWidget *control);
    // Saves the document's context (errors are logged and told by the context).
    bool saveContext();
    // Whether a refresh may replace the field's text: not while the user is typing in it.
    static bool mayRefresh(QWidget *field);

    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    void contextChanged(const QmObjectsDidChange &changes);
    void updateLockedControls();

    QPointer<QmManagedObjectContext> m_moc;
    QMetaObject::Connection m_observation;
    QList<QPointer<QWidget>> m_lockedControls;
};

// A document as the represented object of a panel or the sidebar.
QVariant qmDocumentVariant(DocumentSchema *document);
DocumentSchema *qmDocumentFromVariant(const QVariant &value);
