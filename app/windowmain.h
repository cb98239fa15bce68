#pragma once

// Starts the application object and the main window; returns the exit code.
int runWindow(int argc, char *argv[]);
