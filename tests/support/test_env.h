#pragma once
// Small helpers shared by the tests.

#include <QString>

// The private HOME that CTest gives each test (created when missing).
QString test_home();
