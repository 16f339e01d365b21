// Checks the ties of module_layout_ties.h as C++.
#include "module_layout_ties.h"
