#include <iostream>

#include "flm_setup.h"

int main(int argc, char** argv) { return flmsetup::run(argc, argv, std::cerr); }
