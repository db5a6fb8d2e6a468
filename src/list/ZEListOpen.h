#pragma once

#include <QString>

// What opening a document's file copy may do. Copies carry names and types that other devices
// chose (an original's extension comes from its MIME type), and the desktop's opener starts
// programs for scripts and launchers; so only regular files that are neither executable nor
// .desktop launchers are opened, originals only of the listed document and image types, and
// anything else is shown in the file manager instead.
enum class QmOpenDecision {
    Open,
    Reveal, // show it in the file manager, never start it
    Nothing, // no such file
};

// original: the copy of the document's original (else the PDF copy). Any thread.
QmOpenDecision qmOpenDecision(const QString &path, bool original);
