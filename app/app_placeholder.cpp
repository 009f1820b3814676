// Placeholder driver until the command line lands.
#include "app/driver.h"

int runDriver(int, char**) { return 0; }
