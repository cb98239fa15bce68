#include "commandline.h"

#include <cstdio>

int runCommandLine(int, char *[])
{
    std::fputs("tonkari: the command-line mode is not built yet\n", stderr);
    return 2;
}
