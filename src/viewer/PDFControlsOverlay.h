#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QPropertyAnimation;
class QToolButton;
class ZEPDFView;

// State of the floating controls of one page view: the layout and fit it marks, whether the bar
// is shown, and whether the shown document is locked (no page menu then). The bar hides 2 s after
// the last pointer movement or action. GUI thread.
class PDFControlsState : public QObject
{
    Q_OBJECT
public:
    explicit PDFControlsState(ZEPDFView *view, QObject *parent = nullptr);

    int displayMode = 0;
    bool autoScales = false;
    bool isLocked = false;
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    ZEPDFView *pdfView() const { return m_view; }
    bool hideTimerActive() const { return m_hideTimer.isActive(); }

    // displayMode, autoScales and isLocked from the view and its shown document.
    void syncFromPDFView();
    // Hands displayMode and autoScales to the view where they differ; then restarts the timer.
    void applyToPDFView();
    void restartHideTimer();
    void hideNow();
    // The page menu (with symbols) at the pointer, for the page at the centre of the view.
    void showPDFMenu();

Q_SIGNALS:
    void changed();

private:
    QPointer<ZEPDFView> m_view;
    QTimer m_hideTimer;
    bool m_visible = false;
};

// The small dark bar over the bottom of the pane: zoom out, actual size, zoom in, fit, the four
// layouts and the page menu (not on a locked document). Its opacity follows the state's
// visibility over 0.25 s; it takes clicks only while shown.
class PDFControlsOverlay : public QWidget
{
    Q_OBJECT
public:
    PDFControlsOverlay(QWidget *parent, ZEPDFView *view);
    PDFControlsState &state() { return m_state; }
    // Centred horizontally, 24 points above the bottom of the parent.
    void place();
    QToolButton *button(const QString &name) const;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QToolButton *addButton(QHBoxLayout *row, const QString &name, const QString &help);

    PDFControlsState m_state;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_fade = nullptr;
    QWidget *m_pageDivider = nullptr;
    bool m_shownState = false;
};
