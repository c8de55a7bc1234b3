// Files private to the user by default: the process's umask is 077 from its start, so every file and folder it
// creates (recordings, screenshots, repaired files, downloads, the web views' storage) is the user's alone
// whatever the call that makes it asks for, and the next place that writes a file cannot forget it. A program
// started for the user to work in (the browser a link opens, the program itself after a restart) gets the
// user's own umask back.
#pragma once

#include <sys/types.h>

namespace tw {

// Sets the umask to 077, keeping the one the process started with; later calls change nothing.
void use_private_umask();

// The umask the process started with (the current one when use_private_umask was never called).
mode_t user_umask();

}  // namespace tw
