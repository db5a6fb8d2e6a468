/*
 * Builds a popup form for one record and writes each change straight back to it. showFor() keeps
 * the context and the uid, then rebuild() throws away the old widgets and creates new ones for
 * that record. The commit methods go through store(), which looks the record up by uid inside a
 * saving block. For contacts the check box and the segmented control both write "doctype", and
 * updateKind() then brings the control in line with what was stored. Context and uid must be set
 * before the form is built, because updateKind() reads them.
 */
#include "tree/ui/ZETreeItemPopover.h"

#include "foundation/QmHelpers.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "tree/ui/ZESidebarViewController.h"
#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETextField.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace
{
// The placeholder doubles as the object name. With one line the minimum and maximum height are
// equal, so the field cannot grow; with 10 lines and a line spacing of 16 it ranges from 28 to 172
// pixels.
QmLazyTextField *field(const char *placeholder, int lines, QWidget *parent)
{
    auto *f = new QmLazyTextField(QString::fromLatin1(placeholder), parent);
    f->setObjectName(QString::fromLatin1(placeholder));
    const int line = f->fontMetrics().lineSpacing();
    f->setMinimumHeight(line + 12);
    f->setMaximumHeight(line * lines + 12);
    f->setVerticalScrollBarPolicy(lines == 1 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    f->setLineWrapMode(lines == 1 ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    return f;
}

// Segment of a contact's default kind; another document type's id shows as credit.
int segmentOf(const QString &doctype)
{
    // These numbers are positions in ids[] of chooseKind() and in the control's segment list, so
    // the three must change together.
    if (doctype == DocumentSchema::kOutgoingReceipt)
        return 0;
    if (doctype == DocumentSchema::kDefaultDocumentType)
        return 2;
    return 1;
}
} // namespace

ZETreeItemPopover::ZETreeItemPopover(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("treeItemPopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(416);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The kind alone is not enough: a contact, category or tag whose title is fixed gets no panel
// either.
bool ZETreeItemPopover::hasContent(const ZETreeObject &node)
{
    using K = ZETreeObject::Kind;
    return node.editableTitle
        && (node.kind() == K::Contact || node.kind() == K::Category || node.kind() == K::Tag);
}

// Null without a context or uid, which callers take as "change nothing". The pointer is fetched
// for each use and not kept in a member.
BaseSchema *ZETreeItemPopover::record() const
{
    return m_moc && !m_uid.isEmpty() ? BaseSchema::qmGetRecord(m_moc, m_uid) : nullptr;
}

void ZETreeItemPopover::showFor(
    BaseSchema *record, QmManagedObjectContext *moc, ZEBelvoraLibrary *library, const QRect &anchor)
{
    m_moc = moc;
    m_library = library;
    // A null record leaves the uid empty, so later commits find nothing to write.
    m_uid = record ? record->uid() : QString();
    rebuild(record);
    // The height is needed below to centre the panel on the anchor: with an anchor centred at y
    // 300 and a height of 240, the top edge lands at 180.
    adjustSize();
    QPoint at(anchor.right() + 6, anchor.center().y() - height() / 2);
    if (const QScreen *screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect area = screen->availableGeometry();
        at.setX(std::min(at.x(), area.right() - width()));
        // The inner max keeps the upper bound from falling below the lower one when the panel is
        // taller than the screen; std::clamp requires that order. Such a panel starts at the top
        // of the area.
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    raise();
    if (m_title)
        m_title->setFocus(Qt::PopupFocusReason);
}

void ZETreeItemPopover::rebuild(BaseSchema *record)
{
    delete m_content;
    // Deleting the content destroyed these children too. The contact fields stay null for
    // categories and tags, so the code using them has to test for that.
    m_title = m_comment = m_iban = m_vatId = nullptr;
    m_kindBox = nullptr;
    m_kind = nullptr;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto *form = new QVBoxLayout(m_content);
    form->setContentsMargins(0, 0, 0, 0);
    if (record) {
        m_title = field("Title", 1, m_content);
        m_title->setText(record->title());
        connect(m_title, &QmLazyTextField::committed, this, &ZETreeItemPopover::commitTitle);
        form->addWidget(m_title);
        m_comment = field("Comment", 10, m_content);
        m_comment->setText(record->stringValue(QStringLiteral("notes")));
        connect(m_comment, &QmLazyTextField::committed, this, &ZETreeItemPopover::commitComment);
        form->addWidget(m_comment);
        if (auto *contact = dynamic_cast<ContactSchema *>(record)) {
            auto *heading = new QLabel(qmLocalized(QStringLiteral("Defaults")), m_content);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            heading->setForegroundRole(QPalette::PlaceholderText);
            form->addSpacing(8);
            form->addWidget(heading);
            auto *typeRow = new QFormLayout();
            auto *kind = new QWidget(m_content);
            auto *kindLayout = new QVBoxLayout(kind);
            kindLayout->setContentsMargins(0, 0, 0, 0);
            m_kindBox = new QCheckBox(qmLocalized(QStringLiteral("s.contactDefaultDoctype")), kind);
            // Set before the signal is connected. Otherwise opening a contact that has a default
            // would run setDefaultKind(true) and overwrite, say, an incoming kind with the
            // outgoing one.
            m_kindBox->setChecked(!contact->doctype().isEmpty());
            connect(m_kindBox, &QCheckBox::toggled, this, &ZETreeItemPopover::setDefaultKind);
            m_kind = AppDocTypeSegmentedControl::makeDoctypeControl(kind);
            connect(
                m_kind, &AppDocTypeSegmentedControl::segmentSelected, this, &ZETreeItemPopover::chooseKind);
            kindLayout->addWidget(m_kindBox);
            kindLayout->addWidget(m_kind, 0, Qt::AlignLeft);
            typeRow->addRow(qmLocalized(QStringLiteral("Type")), kind);
            form->addLayout(typeRow);
            m_iban = field("IBAN", 1, m_content);
            m_iban->setText(contact->stringValue(QStringLiteral("iban")));
            connect(m_iban, &QmLazyTextField::committed, this, &ZETreeItemPopover::commitIban);
            form->addWidget(m_iban);
            m_vatId = field("VAT ID", 1, m_content);
            m_vatId->setText(contact->stringValue(QStringLiteral("vatId")));
            connect(m_vatId, &QmLazyTextField::committed, this, &ZETreeItemPopover::commitVatId);
            form->addWidget(m_vatId);
            // Needs m_kind to exist already; it sets the first selection, the enabled state and
            // the opacity.
            updateKind();
        }
    }
    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 8, 0, 0);
    // The label is chosen once per rebuild. It cannot go stale after a click, because
    // doToggleArchive() closes the panel and the next showFor() builds a new button.
    m_archive = new QPushButton(qmLocalized(record && record->qmIsArchived() ? QStringLiteral("Unarchive")
                                                                             : QStringLiteral("Archive")),
        m_content);
    connect(m_archive, &QPushButton::clicked, this, &ZETreeItemPopover::doToggleArchive);
    m_delete = new QPushButton(qmLocalized(QStringLiteral("Delete")), m_content);
    connect(m_delete, &QPushButton::clicked, this, [this] {
        hide(); // the question is modal; a popup would close underneath it
        doDelete();
    });
    auto *ok = new QPushButton(qmLocalized(QStringLiteral("OK")), m_content);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    // Owned by the content widget, so a rebuild removes the old shortcut and two never compete for
    // the same keys.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_content);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (QWidget *focus = focusWidget())
            focus->clearFocus(); // commits the field being edited
        close();
    });
    buttons->addWidget(m_archive);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    form->addLayout(buttons);
}

void ZETreeItemPopover::store(const QString &key, const QVariant &value)
{
    if (!m_moc)
        return;
    // The block captures by reference and so must have run before the call returns. The record is
    // looked up inside it, next to the write.
    m_moc->qmPerformAndWaitAndSave([&] {
        if (BaseSchema *r = record())
            r->setValue(key, value);
    });
}

void ZETreeItemPopover::commitTitle(const QString &text)
{
    store(QStringLiteral("title"), text);
}

void ZETreeItemPopover::commitComment(const QString &text)
{
    store(QStringLiteral("notes"), text);
}

void ZETreeItemPopover::commitIban(const QString &text)
{
    // Spaces go and letters become capitals: "gb12 abcd" is stored as "GB12ABCD". The field is
    // then filled from the record, so it shows the stored form and not what was typed.
    store(QStringLiteral("iban"), qmWithoutWhitespace(text).toUpper());
    if (BaseSchema *r = record(); r && m_iban)
        m_iban->setText(r->stringValue(QStringLiteral("iban")));
}

void ZETreeItemPopover::commitVatId(const QString &text)
{
    // Same normalising as for the IBAN: "de 123 456" becomes "DE123456".
    store(QStringLiteral("vatId"), qmWithoutWhitespace(text).toUpper());
    if (BaseSchema *r = record(); r && m_vatId)
        m_vatId->setText(r->stringValue(QStringLiteral("vatId")));
}

void ZETreeItemPopover::setDefaultKind(bool on)
{
    // Ticking the box starts with the outgoing kind, which is segment 0; chooseKind() can change
    // it afterwards. Unticking stores an invalid QVariant in place of an id.
    store(QStringLiteral("doctype"), on ? QVariant(DocumentSchema::kOutgoingReceipt) : QVariant());
    updateKind();
}

void ZETreeItemPopover::chooseKind(int segment)
{
    // A segment counts only while a default exists; turning the default on is left to the check
    // box.
    auto *contact = dynamic_cast<ContactSchema *>(record());
    if (!contact || contact->doctype().isEmpty())
        return;
    // Indexed by segment, the reverse of segmentOf(): 0 outgoing, 1 incoming, 2 the default
    // document type.
    static const QString ids[] = { DocumentSchema::kOutgoingReceipt, DocumentSchema::kIncomingReceipt,
        DocumentSchema::kDefaultDocumentType };
    if (segment >= 0 && segment < 3)
        store(QStringLiteral("doctype"), ids[segment]);
    // The control does not move its own selection on a click, so this call is what makes the new
    // choice visible.
    updateKind();
}

void ZETreeItemPopover::updateKind()
{
    auto *contact = dynamic_cast<ContactSchema *>(record());
    if (!contact || !m_kind)
        return;
    const QString doctype = contact->doctype();
    // Without a default the first segment is shown, the same one that ticking the box will store.
    m_kind->setSelectedSegment(doctype.isEmpty() ? 0 : segmentOf(doctype));
    m_kind->setEnabled(!doctype.isEmpty());
    // Without a default the control is drawn at half opacity.
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(m_kind->graphicsEffect());
    // The effect is created on the first call for a control and reused later; the control owns it,
    // so it goes away with the next rebuild.
    if (!fade) {
        fade = new QGraphicsOpacityEffect(m_kind);
        m_kind->setGraphicsEffect(fade);
    }
    fade->setOpacity(doctype.isEmpty() ? 0.5 : 1.0);
}

void ZETreeItemPopover::doToggleArchive()
{
    if (m_moc)
        m_moc->qmPerformAndWaitAndSave([&] {
            // Flips the record's current state, not the one the button label was built from.
            if (BaseSchema *r = record())
                r->setQmIsArchived(!r->qmIsArchived());
        });
    close();
}

void ZETreeItemPopover::doDelete()
{
    BaseSchema *r = record();
    if (!r)
        return;
    // The question belongs to the parent's window, since the panel itself is hidden when the
    // Delete button leads here.
    if (!ZESidebarViewController::confirmDelete(
            parentWidget() ? parentWidget()->window() : nullptr, r->title())) {
        show(); // Cancel: the panel stays
        return;
    }
    if (m_moc)
        m_moc->qmPerformAndWaitAndSave([&] {
            // Looked up again because the record may have gone while the question was open; the
            // earlier pointer is not used past that point.
            if (BaseSchema *again = record())
                again->setQmIsDeleted(true);
        });
    close();
}
