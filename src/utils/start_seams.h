#pragma once
// The ways a documentation script, a benchmark or an end-to-end test drives a
// started program from outside, through its environment; a user's start sets none.

class QWidget;

// Reads the driving variables once and arms what they ask for on the shown window:
//   QUORVEL_SCREENSHOT=FILE             save a picture of the window, then close it;
//   QUORVEL_TEST_CLOSE_AFTER_MS=N       close it N ms into the event loop (start-up timing);
//   QUORVEL_TEST_CLOSE_WHEN_FILE=FILE   close it as Ctrl+Q would once FILE exists.
// Does nothing when none is set.
void arm_start_seams(QWidget *window);
