#pragma once

// The reader program's standard streams, each platform's way.

#include <string>

// Makes standard input and output binary, and closes every other
// descriptor the program may have been handed.
void prepareStandardStreams();

// Writes all of bytes to standard output; false when it could not.
bool writeToStandardOutput(const std::string &bytes);
