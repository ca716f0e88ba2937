// The window is a module of its own, loaded only when the window or a snapshot
// is asked for: the command line starts without mapping the GUI libraries.
#pragma once

// The module's file name. It lies next to the program in a build tree, and in
// ../lib/ztrimly from the program's folder when installed.
#define ZTRIMLY_WINDOW_MODULE "ztrimly-window.so"

// The module's one entry: runs the windowed application for the arguments the
// command line declined (as main received them) and returns the exit status.
extern "C" int ztrimly_run_window(int* argc, char** argv);
using WindowEntry = int (*)(int* argc, char** argv);
