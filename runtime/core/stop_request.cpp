// The stop signals received by the process.
#include "core/stop_request.h"

namespace {

// Keeps the first and latest stop signal numbers and a count in sig_atomic_t variables, which a
// signal handler may write while ordinary code polls them.
volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t latest_signal = 0;
volatile std::sig_atomic_t signal_count = 0;

}  // namespace

void note_stop_signal(int signal_number) {
    // Zero means none yet, so SIGINT followed by SIGTERM leaves SIGINT first, SIGTERM latest and a
    // count of 2.
    if (first_signal == 0) {
        first_signal = signal_number;
    }
    latest_signal = signal_number;
    signal_count = signal_count + 1;
}

int stop_signal_received() {
    return first_signal;
}

int last_stop_signal() {
    return latest_signal;
}

uint32_t stop_signal_count() {
    return static_cast<uint32_t>(signal_count);
}

void clear_stop_signal() {
    first_signal = 0;
    latest_signal = 0;
    signal_count = 0;
}

const char* stop_signal_name(int signal_number) {
    for (const stop_signal_def& s : stop_signals) {
        if (s.number == signal_number) return s.name;
    }
    return "a signal";
}
