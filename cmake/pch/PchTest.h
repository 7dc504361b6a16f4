// Test programs: GoogleTest and GoogleMock with the shared headers, and the test support every
// test file sees.
#pragma once

#include "cmake/pch/PchCore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/TestSupport.h"
