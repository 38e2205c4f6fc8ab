// Shared set-up of the front end's unit tests: module state back to its
// start-up values, and a private preference folder so that nothing a test
// saves reaches the user's own preferences.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "persist/persist.h"
#include "platform_state.h"

// Created on first use, removed when the test program exits. The path lives
// on the heap so that it outlives every exit handler.
inline const std::filesystem::path& test_scratch_dir() {
    static const std::filesystem::path* dir = [] {
        auto* base = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                               ("pq_platform_test_" + std::to_string(::getpid())));
        std::filesystem::create_directories(*base);
        setenv("XDG_DATA_HOME", base->c_str(), 1);
        setenv("HOME", base->c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(test_scratch_dir(), ignored);
        });
        return base;
    }();
    return *dir;
}

// A machine context with only the I/O block the front end touches.
struct io_only_context {
    machine_context ctx{};
    uint8_t io[io_size]{};
    io_only_context() {
        ctx.io = io;
        io[0x00] = 0xCF;  // P1: no group selected
    }
};

// Synthetic SDL events as the event pump receives them.
inline SDL_Event key_event(Uint32 type, SDL_Scancode code, bool repeat = false) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.keysym.scancode = code;
    event.key.repeat = repeat ? 1 : 0;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// A key pressed and released, each handed to the event handler in turn.
inline void press_and_release(SDL_Scancode code, machine_context* ctx) {
    SDL_Event press = key_event(SDL_KEYDOWN, code);
    handle_event(&press, ctx);
    SDL_Event release = key_event(SDL_KEYUP, code);
    handle_event(&release, ctx);
}

// The files of a run as its start keeps them: the save folder's, the
// preferences and `more` (the inputs asked for); kept while the value
// lives, forgotten again at its end.
struct kept_run_files {
    explicit kept_run_files(const std::vector<run_file>& more = {}) {
        std::vector<run_file> files = save_folder_files("Pebblequest");
        run_file preferences;
        preferences.what = "this run's preferences file";
        preferences.name = runtime_prefs_path();
        preferences.use = file_use::replaced;
        files.push_back(preferences);
        files.insert(files.end(), more.begin(), more.end());
        keep_run_files(files);
    }
    ~kept_run_files() { keep_run_files({}); }
    kept_run_files(const kept_run_files&) = delete;
    kept_run_files& operator=(const kept_run_files&) = delete;
};

inline SDL_Event button_event(Uint32 type, uint8_t which_button) {
    SDL_Event event{};
    event.type = type;
    event.cbutton.type = type;
    event.cbutton.button = which_button;
    return event;
}

inline SDL_Event axis_event(uint8_t axis, int16_t value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        test_scratch_dir();
        headless = false;
        backgrounded = false;
        speed_percent = 100;
        max_speed = false;
        menu_open = false;
        overlay_visible = false;
        savestate_slot = 0;
        status_message.clear();
        script_dpad_mask = script_button_mask = 0xFF;
        taps = {{0xFF, 0xFF}, {0, 0}, {0xFF, 0xFF}};
        audio_device_id = 0;
        audio_output_enabled = true;
        audio_muted.store(false);
        audio_volume_percent.store(100);
        audio_start_threshold = 0;
        audio_low_water = 0;
        cancel_binding_capture();
        reset_default_bindings();
        reset_audio_buffer(false);
        update_joypad_state();
    }
};
