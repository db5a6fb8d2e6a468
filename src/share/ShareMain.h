#pragma once

// The share tool's whole run (belvora-share's main() calls it):
//   belvora-share [--note T] [--title T] [--url U] [--post] FILE|URL...
// Sends files and links to Belvora as one import package, after the share window unless --post is
// given. Exit status: 0 handed over, 1 cancelled, 2 Belvora not found, 3 the package could not be
// made or opened.
//
// The arguments are the tool's own: none of them goes to Qt (whose -title, -name, -display,
// -geometry and -style would otherwise take the tool's --title and the like away).
// onShown, when given, is called with the share window once it shows (a test drives it from there).

#include <functional>

class ShareDialog;

int qmShareMain(int argc, char **argv, const std::function<void(ShareDialog &)> &onShown = {});
