#pragma once
// The wait cursor while the core runs an automation: the core knows no cursor,
// so the widget layer plugs this into the executor's busy hook.

// Sets the executor's busy hook to show the wait cursor for runs on the GUI
// thread of a GUI application; other runs leave the cursor alone.
void install_busy_cursor_hook();
