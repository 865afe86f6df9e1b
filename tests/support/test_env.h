#pragma once
// Small helpers shared by the tests.

#include <QString>

// The private HOME that CTest gives each test (created when missing).
QString test_home();

// Points TMPDIR at the folder "tmp" in that home, so that what node runs
// leave there stays with the test; with fresh, the folder is emptied first.
// False when the folder cannot be made.
bool use_home_temp_dir(bool fresh = false);
