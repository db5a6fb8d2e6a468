#pragma once

#include <functional>

class ZEAppDelegate;

// The program: start-up, the event loop and shutdown, as `belvora` runs them (the first argument
// "script" runs the scripting client instead). Answers the exit code.
//
// driver (the journeys): called once in the event loop after the launch was set up, with the
// program's delegate; it drives the shown windows as a user would, and its answer becomes the exit
// code, after which the program quits through its normal quit. Without it the program runs until the
// user quits.
//
// Thread: the main thread, once per process.
int qmBelvoraMain(int argc, char **argv, const std::function<int(ZEAppDelegate &)> &driver = {});
