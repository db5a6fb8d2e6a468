#pragma once

#include <QFrame>
#include <QPointer>

class AppDocTypeSegmentedControl;
class BaseSchema;
class QCheckBox;
class QPushButton;
class QmLazyTextField;
class QmManagedObjectContext;
class ZEBelvoraLibrary;
class ZETreeObject;

// The small settings panel of a contact, category or tag node, opened from the row's action
// button: Title and Comment, for a contact also its default kind of documents, IBAN and VAT ID,
// then Archive (Unarchive), Delete and OK (Ctrl+Return). A Qt::Popup frame, so a click outside
// closes it. Fields commit when they lose focus with a changed text; each commit and button saves
// the main context at once (the tree follows through the refresh notifications). The record is
// looked up again by uid for every change, so a record deleted meanwhile changes nothing.
// GUI thread.
class ZETreeItemPopover : public QFrame
{
    Q_OBJECT
public:
    explicit ZETreeItemPopover(QWidget *parent = nullptr);

    // Contact, category and tag nodes have a panel; other drop destinations do not.
    static bool hasContent(const ZETreeObject &node);
    // Fills the panel for the record and shows it to the right of `anchor` (global coordinates).
    // Asked again for another record while open, it moves there with the new content.
    void showFor(
        BaseSchema *record, QmManagedObjectContext *moc, ZEBelvoraLibrary *library, const QRect &anchor);
    QString recordUid() const { return m_uid; }

    QmLazyTextField *titleField() const { return m_title; }
    QmLazyTextField *commentField() const { return m_comment; }
    QmLazyTextField *ibanField() const { return m_iban; }
    QmLazyTextField *vatIdField() const { return m_vatId; }
    QCheckBox *defaultKindBox() const { return m_kindBox; }
    AppDocTypeSegmentedControl *kindControl() const { return m_kind; }
    QPushButton *archiveButton() const { return m_archive; }
    QPushButton *deleteButton() const { return m_delete; }

    // The commits (also what the fields do on losing focus).
    void commitTitle(const QString &text);
    void commitComment(const QString &text);
    void commitIban(const QString &text);
    void commitVatId(const QString &text);
    void setDefaultKind(bool on);
    void chooseKind(int segment);
    void doToggleArchive();
    // After the confirmation (ZESidebarViewController's delete question).
    void doDelete();

private:
    BaseSchema *record() const;
    void rebuild(BaseSchema *record);
    void updateKind();
    void store(const QString &key, const QVariant &value);

    QmManagedObjectContext *m_moc = nullptr;
    QPointer<ZEBelvoraLibrary> m_library;
    QString m_uid;
    QmLazyTextField *m_title = nullptr;
    QmLazyTextField *m_comment = nullptr;
    QmLazyTextField *m_iban = nullptr;
    QmLazyTextField *m_vatId = nullptr;
    QCheckBox *m_kindBox = nullptr;
    AppDocTypeSegmentedControl *m_kind = nullptr;
    QPushButton *m_archive = nullptr;
    QPushButton *m_delete = nullptr;
    QWidget *m_content = nullptr;
};
