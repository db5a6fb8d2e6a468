/*
 * Shows and edits plain fields of one document in small panels, and provides the caption layout
 * and highlight helpers they use. Values come in through refresh(), which reads document() anew
 * and fills the widgets. Edits go out through a control's signal, a field binding or the loss of
 * focus, and are then saved with the document's context. Direction, reference and title refuse to
 * write to a locked document. Highlights of the title take a separate path, as notifications
 * observed while a document is represented. The panels set their own fixed heights, so changes to
 * margins or contents have to be matched there.
 */
#include "viewer/info/ZEInfoSimplePanels.h"

#include "foundation/QmJSON.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZEFieldBinding.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETextField.h"
#include "viewer/info/ZEInfoTexts.h"
#include "viewer/info/ZEInfoViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

// Picks the colour meant for the field called name. With name "ident" and colour red in userInfo,
// "ident" gets red and any other field gets defaultColor. A missing or unusable colour gives an
// invalid QColor. valid only tells that userInfo was not empty, so it can be true beside an
// invalid colour.
QColor qmHighlightColor(const QVariantMap &userInfo, const QString &name, bool *valid)
{
    if (valid)
        *valid = !userInfo.isEmpty();
    const QVariant value = userInfo.value(QStringLiteral("name")).toString() == name
        ? userInfo.value(QStringLiteral("color"))
        : userInfo.value(QStringLiteral("defaultColor"));
    if (value.canConvert<QColor>() && value.value<QColor>().isValid())
        return value.value<QColor>();
    return {};
}

void qmSetFieldBackground(QWidget *field, const QColor &color)
{
    if (!field)
        return;
    // The property keeps the colour readable without parsing the style sheet. The sheet replaces
    // whatever the field had, and an invalid colour empties it, which restores the normal look.
    // HexArgb keeps transparency: red with alpha 128 becomes #80ff0000.
    field->setProperty("highlightColor", color);
    field->setStyleSheet(color.isValid() ? QStringLiteral("background-color: %1;").arg(color.name(QColor::HexArgb)) : QString());
}

// The caller's caption pointer is written only when there is a caption key; with an empty key it
// stays untouched and has to be initialised by the caller.
QVBoxLayout *qmInfoPanelLayout(QWidget *panel, const QString &captionKey, QLabel **caption)
{
    qmInstallInfoTexts();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 6, 20, 6);
    layout->setSpacing(4);
    if (!captionKey.isEmpty()) {
        auto *label = new QLabel(qmLocalized(captionKey), panel);
        label->setForegroundRole(QPalette::PlaceholderText);
        QFont font = label->font();
        // A 10 point font gives a caption of 8.5 points.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        layout->addWidget(label);
        if (caption)
            *caption = label;
    }
    return layout;
}

// --- direction ------------------------------------------------------------------------------

ZEInfoInOutDoc::ZEInfoInOutDoc(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoInOutDoc"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 0);
    m_control = AppDocTypeSegmentedControl::makeDoctypeControl(this);
    layout->addWidget(m_control);
    // The 20 repeats the top margin set above and the 6 is the space below, since the bottom
    // margin is 0. A control 24 high makes the panel 50 high.
    setFixedHeight(20 + m_control->sizeHint().height() + 6);
    connect(m_control, &AppDocTypeSegmentedControl::segmentSelected, this, &ZEInfoInOutDoc::selectSegment);
}

void ZEInfoInOutDoc::selectSegment(int segment)
{
    DocumentSchema *doc = document();
    // The lock is tested here as well as in refresh(), which only disables the control.
    if (!doc || !doc->context() || doc->qmIsLocked())
        return;
    doc->context()->qmPerformAndWaitAndSave([doc, segment] {
        if (segment == int(DoctypeSegment::document)) {
            doc->setQmIsDocument(true);
        } else {
            // refresh() lets the document flag win over the credit flag, so choosing debit or
            // credit has to clear it too; otherwise the document segment would stay selected.
            doc->setQmIsCredit(segment == int(DoctypeSegment::credit));
            doc->setQmIsDocument(false);
        }
    });
    // The control is set again from what the document now holds, not from the click.
    refreshNow();
}

void ZEInfoInOutDoc::refresh()
{
    DocumentSchema *doc = document();
    if (!doc)
        return;
    const DoctypeSegment selected = doc->qmIsDocument() ? DoctypeSegment::document
        : doc->qmIsCredit()                              ? DoctypeSegment::credit
                                                         : DoctypeSegment::debit;
    m_control->setSelectedSegment(int(selected));
    const bool locked = doc->qmIsLocked();
    m_control->setEnabled(!locked);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_control->graphicsEffect());
    // The effect exists only while the document is locked, so repeated refreshes do not stack new
    // ones. The control owns it, and setting nullptr deletes it.
    if (locked && !effect) {
        effect = new QGraphicsOpacityEffect(m_control);
        effect->setOpacity(0.5);
        m_control->setGraphicsEffect(effect);
    } else if (!locked && effect) {
        m_control->setGraphicsEffect(nullptr);
    }
}

// --- reference ------------------------------------------------------------------------------

InfoReference::InfoReference(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("InfoReference"));
    QVBoxLayout *layout = qmInfoPanelLayout(this, QStringLiteral("info.reference"));
    m_field = new ZETextField(this);
    m_field->setObjectName(QStringLiteral("referenceField"));
    layout->addWidget(m_field);
    setFixedHeight(57);
    // The first function supplies the field's value, with an invalid QVariant for an empty name;
    // the second stores an edit.
    m_binding = new ZEFieldBinding(
        m_field, [this]() -> QVariant {
            DocumentSchema *doc = document();
            return doc && !doc->name().isEmpty() ? QVariant(doc->name()) : QVariant();
        },
        [this](const QVariant &value) {
            DocumentSchema *doc = document();
            // Checked at the moment of writing, because the document can become locked after the
            // edit began.
            if (!doc || doc->qmIsLocked())
                return;
            // "  R-12 " is stored as "R-12", and input of blanks alone as a null string, which
            // counts as no reference.
            doc->setName(value.toString().trimmed().isEmpty() ? QString() : value.toString().trimmed());
            saveContext();
        });
    addLockedControl(m_field);
}

void InfoReference::updatePlaceholder()
{
    if (representedObject().isNull() || !representedObject().isValid()) {
        m_field->setPlaceholderText(QString());
        return;
    }
    ZEBelvoraLibrary *lib = belvoraLibrary();
    // Without a library the number is empty and the placeholder text appears without it. The
    // number is only a hint here and is not written to the document.
    const QString next = lib ? lib->nextReferenceNumber() : QString();
    m_field->setPlaceholderText(qmLocalized(QStringLiteral("info.referencePlaceholder")).arg(next));
}

void InfoReference::addRepresentedObjectObservers()
{
    // Done when observation starts and not in refresh(), so the library is not asked for a number
    // at each change of the document.
    updatePlaceholder();
    QmInfoPanel::addRepresentedObjectObservers();
}

void InfoReference::refresh()
{
    if (mayRefresh(m_field))
        m_binding->refresh();
}

// --- title ----------------------------------------------------------------------------------

ZEInfoTitle::ZEInfoTitle(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoTitle"));
    QVBoxLayout *layout = qmInfoPanelLayout(this, QStringLiteral("info.title"));
    m_field = new ZETextField(this);
    m_field->setObjectName(QStringLiteral("titleField"));
    layout->addWidget(m_field);
    setFixedHeight(57);
    m_binding = new ZEFieldBinding(
        m_field, [this]() -> QVariant {
            DocumentSchema *doc = document();
            return doc && !doc->title().isEmpty() ? QVariant(doc->title()) : QVariant();
        },
        [this](const QVariant &value) {
            DocumentSchema *doc = document();
            // A locked document keeps its title, whatever reaches the field.
            if (!doc || doc->qmIsLocked())
                return;
            // Unlike the reference, the title is stored as typed, with leading and trailing
            // blanks.
            doc->setTitle(value.toString());
            saveContext();
        });
    addLockedControl(m_field);
}

void ZEInfoTitle::handleColor(const QmNotification &notification)
{
    bool valid = false;
    const QColor color = qmHighlightColor(notification.userInfo, QStringLiteral("ident"), &valid);
    if (!valid)
        return;
    // An invalid colour clears the background only if the notification has no defaultColor. If
    // "gross" is named and defaultColor is absent, the title loses its highlight; if defaultColor
    // is present but unusable, the title stays as it is.
    if (color.isValid() || !notification.userInfo.contains(QStringLiteral("defaultColor")))
        qmSetFieldBackground(m_field, color);
}

void ZEInfoTitle::addRepresentedObjectObservers()
{
    // The token is kept because removeRepresentedObjectObservers() needs it to end this
    // observation; without a document none is started.
    if (document())
        m_token = QmNotificationCenter::defaultCenter().addObserver(
            qm_shouldUpdateValueHighlights, this, [this](const QmNotification &n) { handleColor(n); });
    QmInfoPanel::addRepresentedObjectObservers();
}

void ZEInfoTitle::removeRepresentedObjectObservers()
{
    QmNotificationCenter::defaultCenter().removeObserver(m_token);
    m_token = 0;
    QmInfoPanel::removeRepresentedObjectObservers();
}

void ZEInfoTitle::refresh()
{
    if (mayRefresh(m_field))
        m_binding->refresh();
}

// --- notes ----------------------------------------------------------------------------------

ZEInfoNotes::ZEInfoNotes(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoNotes"));
    QVBoxLayout *layout = qmInfoPanelLayout(this, QStringLiteral("info.notes"));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("notesView"));
    m_text->setProperty("tag", 200);
    // Tab leaves the editor instead of inserting a tab character, and the loss of focus then
    // commits the text.
    m_text->setTabChangesFocus(true);
    // No scroll bar is needed, as fitHeight() makes the editor as tall as its text.
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_text);
    // QPlainTextEdit has no signal for a finished edit, so eventFilter() watches for the loss of
    // focus.
    m_text->installEventFilter(this);
    connect(m_text, &QPlainTextEdit::textChanged, this, &ZEInfoNotes::fitHeight);
    connect(m_text, &QPlainTextEdit::cursorPositionChanged, this, &ZEInfoNotes::fitHeight);
    fitHeight();
}

void ZEInfoNotes::fitHeight()
{
    QTextDocument *textDocument = m_text->document();
    const QFontMetrics metrics(m_text->font());
    int lines = 0;
    // A block is a paragraph; one wrapped over three lines counts as three, and an empty one still
    // as one.
    for (QTextBlock block = textDocument->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // Before the first layout the block layouts are empty; one line per block then.
    const int used = lines * metrics.lineSpacing();
    // With a line spacing of 16, two lines need 32 + 8 = 40 and are raised to the minimum of 41;
    // three lines need 56. The panel below adds 44 for caption and margins, which makes 100.
    const int textHeight = std::max(41, used + 8);
    m_text->setFixedHeight(textHeight);
    setFixedHeight(textHeight + 36 + 8);
}

void ZEInfoNotes::commit()
{
    DocumentSchema *doc = document();
    if (!doc || m_loading)
        return;
    const QString text = m_text->toPlainText();
    // Leaving the editor without a change must neither write nor save; an empty editor also
    // matches notes that were never set.
    if (text == doc->notes() || (text.isEmpty() && doc->notes().isNull()))
        return;
    doc->setNotes(text.isEmpty() ? QString() : text);
    saveContext();
}

bool ZEInfoNotes::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and still reaches the editor, which has to handle the loss of
    // focus itself.
    if (watched == m_text && event->type() == QEvent::FocusOut)
        commit();
    return QmInfoPanel::eventFilter(watched, event);
}

void ZEInfoNotes::refresh()
{
    DocumentSchema *doc = document();
    // While the user types, the editor holds text that is not yet saved; a refresh caused by some
    // other change would overwrite it.
    if (m_text->hasFocus())
        return;
    m_loading = true;
    const QString notes = doc ? doc->notes() : QString();
    // setPlainText() resets the cursor and the undo history, so equal text is left alone.
    // m_loading keeps commit() from writing during this step.
    if (m_text->toPlainText() != notes)
        m_text->setPlainText(notes);
    m_loading = false;
    fitHeight();
}

// --- ID -------------------------------------------------------------------------------------

ZEInfoID::ZEInfoID(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoID"));
    qmInstallInfoTexts();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 6);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(qmLocalized(QStringLiteral("ID")), this));
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("idRow"));
    // The #idRow selector limits the border to the row; a bare declaration would also draw it
    // around the label and the button inside.
    row->setStyleSheet(QStringLiteral("#idRow { border: 1px solid palette(mid); border-radius: 4px; }"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 4, 8, 4);
    rowLayout->setSpacing(0);
    m_uid = new QLabel(row);
    m_uid->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rowLayout->addWidget(m_uid, 1);
    auto *copy = new QToolButton(row);
    copy->setObjectName(QStringLiteral("copyID"));
    copy->setAutoRaise(true);
    copy->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    copy->setToolTip(qmLocalized(QStringLiteral("Copy ID")));
    rowLayout->addWidget(copy);
    layout->addWidget(row);
    m_created = new QLabel(this);
    m_updated = new QLabel(this);
    for (QLabel *label : { m_created, m_updated }) {
        label->setForegroundRole(QPalette::PlaceholderText);
        label->hide();
        layout->addWidget(label);
    }
    connect(copy, &QToolButton::clicked, this, &ZEInfoID::copyID);
}

void ZEInfoID::copyID()
{
    DocumentSchema *doc = document();
    QGuiApplication::clipboard()->setText(doc ? doc->uid() : QString());
}

void ZEInfoID::refresh()
{
    DocumentSchema *doc = document();
    m_uid->setText(doc ? doc->uid() : QString());
    const bool debug = ZEInfoViewController::debugMode();
    // An invalid date means "hide this label", which the calls below use to drop both dates
    // outside debug mode. Valid dates are shown in local time.
    auto show = [](QLabel *label, const QString &key, const QDateTime &date) {
        label->setVisible(date.isValid());
        if (date.isValid())
            label->setText(qmLocalized(key) + QStringLiteral(": ")
                + QLocale().toString(date.toLocalTime(), QLocale::ShortFormat));
    };
    show(m_created, QStringLiteral("Created"), debug && doc ? doc->dateCreated() : QDateTime());
    show(m_updated, QStringLiteral("Updated"), debug && doc ? doc->dateUpdated() : QDateTime());
    // With a font height and label hints of 16 this gives 20 + 8 + 16 + 8 + 16 + 6 + 8 = 82, and
    // 130 when both dates are shown at 24 each.
    int height = 20 + 8 + m_uid->sizeHint().height() + 8 + fontMetrics().height() + 6 + 8;
    // isHidden() tells what show() has set; isVisible() would be false for both labels as long as
    // the panel itself is not on screen.
    for (QLabel *label : { m_created, m_updated })
        if (!label->isHidden())
            height += label->sizeHint().height() + 8;
    setFixedHeight(height);
}

// --- debug ----------------------------------------------------------------------------------

ZEInfoDebug::ZEInfoDebug(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoDebug"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 6, 20, 6);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    // The style hint lets Qt choose another fixed-width font where no family has this name.
    mono.setStyleHint(QFont::Monospace);
    m_text->setFont(mono);
    layout->addWidget(m_text);
    setFixedHeight(320);
}

namespace
{
QString dateText(const QDateTime &date)
{
    if (!date.isValid())
        return QString(QLatin1String(""));
    // Converted to UTC first, so the fixed suffix is true: 14:30 at two hours ahead of UTC reads
    // "12:30:00 +0000".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Only a JSON object is passed on; empty text, a list such as [1,2] or text that does not parse
// becomes null.
QVariant jsonOrNull(const QString &text)
{
    if (text.isEmpty())
        return QVariant::fromValue(nullptr);
    const QVariant parsed = qmJSONParse(text.toUtf8());
    if (parsed.typeId() == QMetaType::QVariantMap)
        return parsed;
    return QVariant::fromValue(nullptr);
}

// A missing value becomes an explicit null, so its key still appears in the output.
QVariant orNull(const QVariant &value)
{
    return value.isValid() ? value : QVariant::fromValue(nullptr);
}

// Appends value to out and calls itself for nested maps. Only maps are spread over lines; a list
// or a plain value is written on one line by qmJSONString().
void pretty(const QVariant &value, int indent, QString &out)
{
    const QString pad(indent * 2, QLatin1Char(' '));
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += QStringLiteral("{\n");
        int i = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++i) {
            // Keys stand one level deeper than their braces: 2 spaces at indent 0, 4 at indent 1.
            out += pad + QStringLiteral("  ") + qmJSONQuoted(it.key()) + QStringLiteral(" : ");
            pretty(it.value(), indent + 1, out);
            // The last entry gets no comma, as JSON allows none there.
            out += i + 1 < map.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += pad + QStringLiteral("}");
        return;
    }
    QString leaf = QString::fromUtf8(qmJSONString(value));
    // The debug view shows paths as they are.
    leaf.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    out += leaf;
}
} // namespace

QString ZEInfoDebug::info() const
{
    DocumentSchema *doc = document();
    if (!doc)
        return {};
    auto v = [doc](const char *key) { return orNull(doc->value(QString::fromLatin1(key))); };
    // QVariantMap sorts by key, so the order of the inserts has no effect: capitals come first,
    // then the underscore, then small letters, which puts X1_token and X2_text before _deleted and
    // _id.
    QVariantMap map;
    map.insert(QStringLiteral("_id"), v("uid"));
    map.insert(QStringLiteral("_deleted"), v("deleted_"));
    map.insert(QStringLiteral("credit"), doc->credit());
    map.insert(QStringLiteral("title"), v("title"));
    map.insert(QStringLiteral("date"), dateText(doc->date()));
    map.insert(QStringLiteral("doctype"), v("doctype"));
    map.insert(QStringLiteral("amount"), v("amount"));
    map.insert(QStringLiteral("gross"), v("gross"));
    map.insert(QStringLiteral("paymentDate"), dateText(doc->paymentDate()));
    map.insert(QStringLiteral("iban"), v("iban"));
    map.insert(QStringLiteral("currency"), v("currencyCode"));
    map.insert(QStringLiteral("tags"), jsonOrNull(doc->tagsJson()));
    map.insert(QStringLiteral("taxDetails"), jsonOrNull(doc->taxDetailsJson()));
    map.insert(QStringLiteral("notes"), v("notes"));
    map.insert(QStringLiteral("category"), v("category"));
    map.insert(QStringLiteral("contact"), v("contact"));
    map.insert(QStringLiteral("asset"), v("asset"));
    map.insert(QStringLiteral("assetOriginal"), v("assetOriginal"));
    map.insert(QStringLiteral("source"), v("urlString"));
    map.insert(QStringLiteral("archived"), v("archived"));
    map.insert(QStringLiteral("X1_token"), v("metaData"));
    map.insert(QStringLiteral("X2_text"), v("content"));
    QString out;
    pretty(map, 0, out);
    return out;
}

void ZEInfoDebug::refresh()
{
    const QString text = info();
    // Replacing equal text would lose the scroll position and the selection. Without a document
    // info() is empty and the view is cleared.
    if (m_text->toPlainText() != text)
        m_text->setPlainText(text);
}
