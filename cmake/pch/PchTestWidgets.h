// Test programs of windows and controls.
#pragma once

#include "cmake/pch/PchTest.h"
#include "cmake/pch/PchWidgets.h"
