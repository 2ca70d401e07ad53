// qbsp.cpp -- reader for BSP level files
#include "qbsp.h"
