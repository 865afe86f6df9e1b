#pragma once
// One running application per user and data directory: a second start hands
// over to the first (which brings its window forward) and ends, so that two
// instances never both run the same due schedules. A lock file in the data
// directory tells whether an instance runs (a lock left by a crashed one is
// taken over); a local socket carries the second start's word to the first.

#include <QString>

class QWidget;

// Called once, before anything that a second instance must not do. Returns
// false when this is the only instance (it now holds the lock for the rest of
// the process's life); true when another instance runs and was asked to come
// forward (or could not be reached): the caller then exits with status 0.
bool hand_over_to_running_instance();

// Once the window is up: a later start's word brings window (or whichever
// of the application's windows is shown) forward.
void raise_on_later_starts(QWidget *window);

// Where the lock lives and the socket's name, for this user and data directory.
QString single_instance_lock_path();
QString single_instance_socket_name();
