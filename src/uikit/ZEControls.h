#pragma once

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>

// Small controls that change one behaviour each. GUI thread only.

// Always takes part in the keyboard focus loop.
class ZEButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ZEButton(const QString &text = QString(), QWidget *parent = nullptr);
};

// Translates its title and items the first time it opens.
class ZEMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ZEMenu(const QString &title = QString(), QWidget *parent = nullptr);

private:
    bool m_localized = false;
};

// Pops its menu up below itself on mouse down. The continuity variant tells the library window
// (through the hook) that scanner and camera entries may show while its menu is open.
class ZEMenuButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ZEMenuButton(QWidget *parent = nullptr, bool continuity = false);
    // Called with true before the menu opens and false after it closed (continuity buttons), or
    // with false before it opens (plain buttons).
    static void setAllowContinuityHook(std::function<void(QWidget *window, bool allow)> hook);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_continuity;
};

// A pop-up whose items titled exactly "---" are separators.
class ZEPopUpButton : public QComboBox
{
    Q_OBJECT
public:
    explicit ZEPopUpButton(QWidget *parent = nullptr);
    // Turns "---" items into separators (also done before the pop-up opens).
    void updateSeparators();
    void showPopup() override;
};

// A plain text view in which Tab and Back-Tab move the focus, with a tag for focus lookups.
class ZETextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ZETextView(QWidget *parent = nullptr);
    int tag() const { return property("tag").toInt(); }
    void setTag(int tag) { setProperty("tag", tag); }
};

// An image that accepts no drops and draws itself white on an emphasized (selected) row.
class ZEImageView : public QLabel
{
    Q_OBJECT
public:
    enum class BackgroundStyle { normal = 0, emphasized = 1, raised = 2, lowered = 3 };
    explicit ZEImageView(QWidget *parent = nullptr);
    void setImage(const QImage &image);
    QImage image() const { return m_image; }
    void setBackgroundStyle(BackgroundStyle style);
    BackgroundStyle backgroundStyle() const { return m_style; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    BackgroundStyle m_style = BackgroundStyle::normal;
};

// Places a pop-up window beside `anchor` (global coordinates) on the screen that shows `owner`'s
// window: on the preferred side (right of the anchor, or above it with `above`) when it fits there,
// else on the opposite side, and always inside that screen's available area. Moves, does not show.
void qmPlacePopup(QWidget *popup, QWidget *owner, const QRect &anchor, bool above = false);
