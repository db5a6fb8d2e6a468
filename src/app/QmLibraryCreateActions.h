#pragma once

class QMenu;
class ZELibraryController;

// The library menu's whole-library commands: New Library, New Sample Library (each as a package or
// a plain folder) and Save a Copy (package or plain folder) of the open library. The dialog's new library is opened through the
// library open hook; a copy starts on the open library's import queue. GUI thread.
void qmAddLibraryCreateActions(QMenu *menu, ZELibraryController *controller);
