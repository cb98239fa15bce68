#include "commandline.h"
#include "windowmain.h"

int main(int argc, char *argv[])
{
    // With arguments Tonkari converts from the command line and never needs a
    // display; without, it opens its window.
    if (argc > 1)
        return runCommandLine(argc, argv);
    return runWindow(argc, argv);
}
