#pragma once

// The symbols the screens draw (lock, info, history, ...), shipped in the program's resources
// (:/uikit/symbols/<name>.svg, named as the design names them: "lock.fill", "info.circle",
// "clock.arrow.circlepath"), so that no screen depends on what the desktop's icon theme holds.
// They are drawn in the colour of the text they stand beside: the palette's button text, its
// disabled form for a disabled control and the highlighted text for a selected one, so they follow
// light and dark.
//
// Thread: GUI thread (the icons read the application's palette when drawn).

#include <QColor>
#include <QIcon>
#include <QString>

// The symbol as an icon; a null icon for a name the program does not ship. With a colour, drawn in
// that one (a symbol on a coloured button) in every mode.
QIcon qmSymbol(const QString &name, const QColor &colour = QColor());
