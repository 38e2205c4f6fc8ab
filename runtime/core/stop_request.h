// A stop asked for from outside the program: SIGINT, SIGTERM, SIGHUP (the
// terminal closed), SIGUSR1 and SIGUSR2. The run loops and the differential
// run end at their next check and save as on any quit; a write to an output
// that is waiting for its reader when one of them arrives gives up (see
// open_guarded_stream).
#pragma once

#include <csignal>
#include <cstdint>

struct stop_signal_def {
    int number;
    const char* name;
};
inline constexpr stop_signal_def stop_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
};

// Records a stop signal; safe in a signal handler. The first one is the one
// that asked to stop; every one is counted.
void note_stop_signal(int signal_number);
// The signal that first asked to stop, or 0.
int stop_signal_received();
// The most recent stop signal, or 0.
int last_stop_signal();
// Stop signals received so far: a wait that sees this change was ended by one.
uint32_t stop_signal_count();
// Forgets the stop signals received (tests, and runs in one process).
void clear_stop_signal();
// "SIGHUP" and so on for a stop signal; "a signal" for any other.
const char* stop_signal_name(int signal_number);
