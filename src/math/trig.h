// Sine and cosine live in math/trig/; this name stays for the files that still include it.
#pragma once
#include "math/trig/trig.h"
