#pragma once

class QMenuBar;
class QWidget;

// Adds the "PDF" menu of the library window (before its help menu): display modes, zoom to fit,
// actual size, zoom, page steps and the floating controls. Its items reach the page view of the
// document shown in that window through the window's action chain, are disabled while no PDF is
// shown, and carry check marks for the view's mode, fit and the floating bar. GUI thread.
void qmAddPDFMenu(QMenuBar *bar, QWidget *window);
