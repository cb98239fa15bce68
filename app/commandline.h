#pragma once

#include <cstdio>

// Runs a batch from the command line without creating a GUI application
// object, with results on out and messages on err; returns the process exit
// status.
int runCommandLine(int argc, char *argv[], std::FILE *out, std::FILE *err);
