// Program entry: hands the command line to the driver.
#include "app/cli/driver.h"

int main(int argc, char** argv) { return runDriver(argc, argv); }
