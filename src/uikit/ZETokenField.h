#pragma once

#include "uikit/ZETokenTransformers.h"

#include <QTextEdit>
#include <QVariant>

class QMenu;
class QPainter;
class QMimeData;
class ZETokenChipRenderer;

// The clipboard and drag type of tokens: the stored form of the copied elements
// (qmBelvoraDataSerialize) as UTF-8 text.
inline const QString kZETokenInfoMimeType = QStringLiteral("ZETokenInfo");

// The clipboard data of template elements: the "ZETokenInfo" type, and as plain text the
// literal text with each token's title (for other programs).
QMimeData *qmTokenMimeData(const ZETemplate &elements);
// The elements in clipboard data: the "ZETokenInfo" type when present and readable (tokens
// are fresh copies), else the plain text; none when neither is there.
std::optional<ZETemplate> qmTokensFromMimeData(const QMimeData *data);

// One token chip: its size for a text and the drawing (rounded, tinted with the highlight colour),
// shared by the template editor and the tags field.
QSizeF qmTokenChipSize(const QString &text, const QFont &font);
void qmDrawTokenChip(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font, const QPalette &palette);

// A one-line field that edits a template: literal text and tokens, each token drawn inline as a
// chip. Typing always makes text (nothing is split into tokens); tokens come in by paste and
// drop of the "ZETokenInfo" type, and copy and drag write that type. A token with at least two
// options opens its menu (menuWithTokenField) on a click or the context menu, and choosing an
// option re-renders the chip and reports the edit.
//
// Tokens are shared with the value given (setObjectValue); pasted and dropped ones are copies.
// Thread: GUI thread only.
class ZETokenSettingsField : public QTextEdit
{
    Q_OBJECT

public:
    explicit ZETokenSettingsField(QWidget *parent = nullptr);
    ~ZETokenSettingsField() override;

    void setObjectValue(const ZETemplate &value);
    // The elements in order; adjacent texts joined.
    ZETemplate objectValue() const;
    // The same through the stored form (QmTemplateTokenTransformer): unreadable text shows nothing.
    // While the shown template is the one given, storedTemplate() answers the given text itself,
    // byte for byte (a template written elsewhere, even one this program cannot read, is never
    // rewritten by being shown); after an edit it answers the edited template's stored form.
    void setStoredTemplate(const QString &stored);
    QString storedTemplate() const;
    // Whether two templates hold the same texts and tokens (kind, title, key, option), adjacent
    // texts joined and empty ones left out.
    static bool sameTemplate(const ZETemplate &a, const ZETemplate &b);

    // For the owner's use.
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }
    QVariant representedObject() const { return m_representedObject; }

    // The chip's text: the token's displayString ("Date (Year: 2026)").
    virtual QString displayStringForToken(const ZEToken &token) const;
    // Whether tokens offer their menus here.
    virtual bool offersTokenMenus() const { return true; }

    // The tokens in order with their chips' rectangles in viewport coordinates.
    QList<QPair<ZETokenPtr, QRect>> tokenRects() const;
    ZETokenPtr tokenAt(const QPoint &viewportPos) const;

    // Shows the value again (chips re-measured), keeping the cursor; after a token changed.
    void refresh();
    // A token's option was chosen in its menu: refreshes and reports the edit (queued, once
    // the menu is gone).
    void tokenDidChange();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user changed the template (typing, paste, drop, a menu choice).
    void templateEdited(const ZETemplate &value);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    void insertElements(const ZETemplate &elements);

private:
    ZETemplate elementsBetween(int from, int to) const;
    ZETokenChipRenderer *m_renderer;
    QVariant m_representedObject;
    bool m_settingValue = false;
    QString m_givenStored; // the text of the last setStoredTemplate
    ZETemplate m_givenTemplate; // what it read as (copies)
    bool m_hasGivenStored = false;
};

// The palette of the settings screens: not editable, no focus, no menus; a chip shows the
// token's title, and pressing on a chip drags that token.
class ZETokenSettingsReadOnlyField : public ZETokenSettingsField
{
    Q_OBJECT

public:
    explicit ZETokenSettingsReadOnlyField(QWidget *parent = nullptr);
    QString displayStringForToken(const ZEToken &token) const override;
    bool offersTokenMenus() const override { return false; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    ZETokenPtr m_pressed;
    QPoint m_pressPos;
};

// The token's option menu for a field (owned by parent, or the caller without one): nullptr when
// the token has fewer than two options. One checkable item per option in order, titled by the
// option's title, its data the option id; the item of the chosen option is checked (none when
// the option is unset) and every item is enabled. Choosing an item sets the token's option and
// tells the field (tokenDidChange). The token remembers nothing of the field.
QMenu *menuWithTokenField(const ZETokenPtr &token, ZETokenSettingsField *field, QWidget *parent = nullptr);
