#pragma once

#include "uikit/ZEMenuDelegate.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

// The general-purpose container: an optional background colour, rounded corners, a context
// menu from a delegate, and one hosted child controller (its view fills this one).
// Keys from screen descriptions arrive through setValueForKey() ("bgcolor", "corner", ...).
// Thread: GUI thread only.
class QmView : public QWidget
{
    Q_OBJECT

public:
    explicit QmView(QWidget *parent = nullptr);

    // Held weakly (see ZEMenuDelegate).
    void setMenuDelegate(ZEMenuDelegate *delegate);
    ZEMenuDelegate *menuDelegate() const;

    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    std::optional<QColor> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<QColor> color);
    // Opacity used for the background and as alpha of colours given as text.
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);

    // Keys of screen descriptions, any letter case: "color", "bgcolor", "background", "bg",
    // "backgroundcolor" (a QColor or a hex text), "alpha" (number), "corner", "cornerradius"
    // (number), "opaque" and "border" (accepted, no effect). Answers false for other keys and
    // for an invalid value (the caller handles them).
    bool setValueForKey(const QString &key, const QVariant &value);

    // "#abc", "aabbcc", " #AABBCC " -> the colour with the given alpha; nullopt for anything else.
    static std::optional<QColor> colorFromHexString(const QString &text, double alpha);

    // Hosts controller's view (the QmView takes ownership), filling the bounds; the previous one is
    // detached and handed back to the caller (parentless, hidden). Setting the same again does
    // nothing; nullptr only detaches.
    QWidget *setViewController(QWidget *controller);
    QWidget *viewController() const { return m_hosted; }

    // The hosted view's sizes, so that splitters and layouts around this view respect them.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    ZEMenuDelegate *m_menuDelegate = nullptr;
    QPointer<QObject> m_menuDelegateGuard;
    bool m_menuDelegateIsObject = false;
    double m_cornerRadius = 0;
    std::optional<QColor> m_backgroundColor;
    double m_alpha = 1.0;
    QPointer<QWidget> m_hosted;
    bool m_localized = false;
};
