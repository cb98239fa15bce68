#pragma once

// Runs a batch from the command line without creating a GUI application
// object; returns the process exit status.
int runCommandLine(int argc, char *argv[]);
