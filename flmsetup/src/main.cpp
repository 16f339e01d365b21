#include <iostream>

#include "flm_setup.h"

// The command line is not read: the installer always does the same one thing.
int main() { return flmsetup::run(std::cerr); }
