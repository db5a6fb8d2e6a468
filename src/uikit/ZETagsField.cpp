/*
 * Lays out tags as wrapped rows of chips with a frameless line edit after the last one, and turns
 * typing, completion picks and clicks into changes of the tag list. Edits by the user end in
 * commitTypedText() or removeTag(), which change the list, call relayout() and then emit.
 * relayout() stores the chip rectangles that painting and hit testing use, so it has to follow
 * every change of the list or the width. Keys and focus loss of the line edit arrive through an
 * event filter.
 */
#include "uikit/ZETagsField.h"

#include "uikit/ZETokenField.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStringListModel>

namespace
{
constexpr int kGap = 4;
constexpr int kEditMinWidth = 60;
// Part of the chip's text, so its width is included when the chip is measured and is measured
// again to find the clickable end.
const QString kRemoveMark = QStringLiteral("  ×");
} // namespace

ZETagsField::ZETagsField(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("tagsLine"));
    m_edit->setFrame(false);
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The provider already filtered; the completer shows what it answered.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // Not the line's own completer: the line would connect activated() to its setText() on every
    // focus-in, after the handler below, and put the picked title back into the typing line.
    m_completer->setWidget(m_edit);
    // textEdited() fires only for the user's typing, so clearing or filling the line from code
    // opens no popup.
    connect(m_edit, &QLineEdit::textEdited, this, &ZETagsField::updateCompletions);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &text) {
        m_edit->setText(text);
        commitTypedText();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    relayout();
}

// Takes the list as given: duplicates are kept, and it works in read-only mode too.
void ZETagsField::setTags(const QStringList &titles)
{
    if (titles == m_tags)
        return;
    m_tags = titles;
    relayout();
}

void ZETagsField::setCompletionProvider(std::function<QStringList(const QString &)> provider)
{
    m_provider = std::move(provider);
}

void ZETagsField::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_edit->setReadOnly(readOnly);
    update();
}

// The line is cleared before the checks, so blank or duplicate text disappears as well: "  home "
// becomes "home", and vanishes without a signal if that tag exists. It also means that a focus
// loss caused by a tagsEdited() receiver finds nothing left to commit.
void ZETagsField::commitTypedText()
{
    const QString text = m_edit->text().trimmed();
    m_edit->clear();
    if (m_readOnly || text.isEmpty() || m_tags.contains(text))
        return;
    m_tags << text;
    relayout();
    Q_EMIT tagsEdited(m_tags);
}

void ZETagsField::removeTag(int index)
{
    if (m_readOnly || index < 0 || index >= m_tags.size())
        return;
    m_tags.removeAt(index);
    relayout();
    Q_EMIT tagsEdited(m_tags);
}

QString ZETagsField::chipText(const QString &title) const
{
    return m_readOnly ? title : title + kRemoveMark;
}

// Wraps chips into rows and returns the total height; null outputs make it a pure measurement.
// With width 200, row height 24 and chips of 90, 80 and 50, the first two start at 0 and 94. The
// third would end at 228, so it moves to y = 28. The edit line follows at x = 54 with width 146,
// and the result is 52.
int ZETagsField::layoutChips(int width, QList<QRect> *rects, QRect *editRect) const
{
    const int rowHeight = std::max(int(qmTokenChipSize(QStringLiteral("X"), font()).height()), m_edit->sizeHint().height());
    int x = 0, y = 0;
    for (const QString &title : m_tags) {
        const QSize size = qmTokenChipSize(chipText(title), font()).toSize();
        // The test for x > 0 keeps a chip wider than the field on its row instead of leaving an
        // empty row before it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + kGap;
        }
        if (rects)
            rects->append(QRect(QPoint(x, y + (rowHeight - size.height()) / 2), size));
        x += size.width() + kGap;
    }
    if (x > 0 && x + kEditMinWidth > width) {
        x = 0;
        y += rowHeight + kGap;
    }
    if (editRect)
        *editRect = QRect(x, y, std::max(kEditMinWidth, width - x), rowHeight);
    return y + rowHeight;
}

void ZETagsField::relayout()
{
    QList<QRect> rects;
    QRect editRect;
    const int height = layoutChips(std::max(width(), kEditMinWidth), &rects, &editRect);
    m_chipRects = rects;
    m_edit->setGeometry(editRect);
    // Announcing only real changes stops the cycle in which a new height resizes the field and the
    // resize lays it out again.
    if (height != m_contentHeight) {
        m_contentHeight = height;
        updateGeometry();
        Q_EMIT contentHeightChanged(height);
    }
    update();
}

// The provider gets the text untrimmed and is not called for an empty line.
void ZETagsField::updateCompletions(const QString &text)
{
    m_model->setStringList(m_provider && !text.isEmpty() ? m_provider(text) : QStringList());
    if (!text.isEmpty() && m_model->rowCount() > 0)
        m_completer->complete();
    else if (m_completer->popup()->isVisible())
        m_completer->popup()->hide(); // no empty box, and Return takes the typed text
}

QSize ZETagsField::sizeHint() const
{
    return QSize(200, heightForWidth(width() > 0 ? width() : 200));
}

QSize ZETagsField::minimumSizeHint() const
{
    return QSize(kEditMinWidth, m_edit->sizeHint().height());
}

// Uses the same pass as relayout(), so the height promised to a layout matches the one reached at
// that width.
int ZETagsField::heightForWidth(int width) const
{
    return layoutChips(std::max(width, kEditMinWidth), nullptr, nullptr);
}

void ZETagsField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (int i = 0; i < m_tags.size() && i < m_chipRects.size(); ++i)
        qmDrawTokenChip(&painter, m_chipRects[i], chipText(m_tags[i]), font(), palette());
}

void ZETagsField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ZETagsField::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_chipRects.size(); ++i) {
        const QRect chip = m_chipRects[i];
        if (!chip.contains(event->position().toPoint()))
            continue;
        // The "×" at the chip's right end removes it.
        const int markWidth = QFontMetrics(font()).horizontalAdvance(kRemoveMark) + 6;
        // If the mark is 14 wide and the chip's right() is 99, clicks from x = 79 on remove it;
        // clicks further left do nothing.
        if (event->position().x() >= chip.right() - markWidth)
            removeTag(i);
        // Leaves the loop at once, because removeTag() has just replaced the rectangles being
        // walked.
        return;
    }
    m_edit->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

bool ZETagsField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool popupOpen = m_completer->popup() && m_completer->popup()->isVisible();
        // While the popup is open these keys are left to the completer. Otherwise they are
        // consumed, so the comma is not typed and Return does not reach a dialog's default button.
        if (!popupOpen && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->text() == QLatin1String(","))) {
            commitTypedText();
            return true;
        }
        // Tab is taken only when there is text to commit; otherwise it moves the focus as usual.
        if (key->key() == Qt::Key_Tab && !m_edit->text().trimmed().isEmpty()) {
            commitTypedText();
            return true;
        }
        if (key->key() == Qt::Key_Backspace && m_edit->text().isEmpty() && !m_tags.isEmpty()) {
            removeTag(int(m_tags.size()) - 1);
            return true;
        }
    }
    // The popup reason is left out because opening a popup would otherwise commit a half-typed
    // title. The event still goes on to the line edit.
    if (watched == m_edit && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
        commitTypedText();
    return QWidget::eventFilter(watched, event);
}
