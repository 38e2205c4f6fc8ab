// The timing of the player's messages on screen: each part of a message
// shows its full time from when it comes on screen, messages that do not fit
// together wait their turn, and one too long for the room shows in parts.
// The layout is measured here in a plain grid: 10 characters a line, 10
// pixels a line, no padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform_state.h"

namespace {

constexpr double full_time = 7000.0;
constexpr size_t line_length = 10;
constexpr float line_height = 10;

notice_part grid_measure(const std::string& text, size_t from, float max_height) {
    const size_t lines = std::max<size_t>(1, static_cast<size_t>(max_height / line_height));
    const size_t end = std::min(text.size(), from + lines * line_length);
    const size_t shown_lines = (end - from + line_length - 1) / line_length;
    return {end, static_cast<float>(std::min(end - from, line_length)), shown_lines * line_height};
}

// A room `lines` lines high, with no gap between boxes.
notice_rect room_of(int lines) { return {0, 0, 100, lines * line_height}; }

std::string text_of_lines(char letter, size_t lines) { return std::string(lines * line_length, letter); }

// What is on screen: each message's text part, in order.
std::vector<std::string> on_screen(const std::vector<shown_notice>& notices) {
    std::vector<std::string> parts;
    for (const shown_notice& notice : notices) {
        if (notice.on_screen) parts.push_back(notice.text.substr(notice.from, notice.to - notice.from));
    }
    return parts;
}

}  // namespace

// Two messages that arrive together each show their full time: side by side
// when the room holds both, one after the other when it holds one.
TEST(NoticeQueue, MessagesArrivingTogetherEachShowTheirFullTime) {
    const std::string first = text_of_lines('a', 3);
    const std::string second = text_of_lines('b', 2);
    struct {
        int room_lines;
        double second_from;  // when the second comes on screen
    } cases[] = {{5, 0}, {9, 0}, {4, full_time}, {3, full_time}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.room_lines) + " lines of room");
        std::vector<shown_notice> notices;
        add_notice(notices, first, 1000);
        add_notice(notices, second, 1000);
        // Frames every 100 ms: the times each is on screen.
        double first_shown = -1, first_gone = -1, second_shown = -1, second_gone = -1;
        for (double now = 1000; now <= 1000 + 3 * full_time; now += 100) {
            arrange_notices(notices, now, room_of(c.room_lines), 0, grid_measure);
            const std::vector<std::string> parts = on_screen(notices);
            const bool first_on = !parts.empty() && parts.front() == first;
            const bool second_on = !parts.empty() && parts.back() == second;
            if (first_on && first_shown < 0) first_shown = now;
            if (!first_on && first_shown >= 0 && first_gone < 0) first_gone = now;
            if (second_on && second_shown < 0) second_shown = now;
            if (!second_on && second_shown >= 0 && second_gone < 0) second_gone = now;
            for (const shown_notice& notice : notices) {
                if (notice.on_screen) {
                    EXPECT_LE(notice.box.bottom, c.room_lines * line_height);
                }
            }
        }
        EXPECT_EQ(first_shown, 1000);
        EXPECT_EQ(first_gone - first_shown, full_time);
        EXPECT_EQ(second_shown, 1000 + c.second_from);
        EXPECT_EQ(second_gone - second_shown, full_time);
        EXPECT_TRUE(notices.empty());
    }
}

// Stacked, the newest is lowest and no box overlaps another.
TEST(NoticeQueue, StackedMessagesDoNotOverlapAndTheNewestIsLowest) {
    std::vector<shown_notice> notices;
    for (char letter : {'a', 'b', 'c'}) add_notice(notices, text_of_lines(letter, 2), 0);
    const notice_rect room{5, 20, 95, 100};
    arrange_notices(notices, 0, room, 4, grid_measure);
    ASSERT_EQ(on_screen(notices).size(), 3u);
    EXPECT_EQ(notices[2].box.bottom, room.bottom);
    for (size_t i = 0; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].box.left, room.left);
        EXPECT_EQ(notices[i].box.bottom - notices[i].box.top, 2 * line_height);
        EXPECT_GE(notices[i].box.top, room.top);
        if (i > 0) {
            EXPECT_EQ(notices[i].box.top, notices[i - 1].box.bottom + 4);
        }
    }
}

// A message taller than the room shows in parts of whole lines, each for the
// full time, and a message behind it waits until there is room beside the
// last part.
TEST(NoticeQueue, AMessageTallerThanTheRoomShowsInPartsEachForTheFullTime) {
    const std::string text = "0123456789abcdefghijABCDEFGHIJklmnopqrstKLMNO";
    std::vector<shown_notice> notices;
    add_notice(notices, text, 0);
    add_notice(notices, "next", 0);
    const std::vector<std::vector<std::string>> expected = {
        {"0123456789abcdefghij"}, {"ABCDEFGHIJklmnopqrst"}, {"KLMNO", "next"}, {}};
    for (size_t step = 0; step < expected.size(); ++step) {
        SCOPED_TRACE("part " + std::to_string(step + 1));
        const double start = step * full_time;
        arrange_notices(notices, start, room_of(2), 0, grid_measure);
        EXPECT_EQ(on_screen(notices), expected[step]);
        arrange_notices(notices, start + full_time - 1, room_of(2), 0, grid_measure);
        EXPECT_EQ(on_screen(notices), expected[step]) << "gone before its time";
    }
}

// A window that shrinks sends a message that no longer fits back to wait:
// it shows its full time once there is room again.
TEST(NoticeQueue, AMessageThatNoLongerFitsWaitsAndThenShowsItsFullTime) {
    std::vector<shown_notice> notices;
    add_notice(notices, text_of_lines('a', 2), 0);
    add_notice(notices, text_of_lines('b', 2), 0);
    arrange_notices(notices, 0, room_of(4), 0, grid_measure);
    EXPECT_EQ(on_screen(notices).size(), 2u);
    arrange_notices(notices, 3000, room_of(3), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), std::vector<std::string>{text_of_lines('a', 2)});
    EXPECT_TRUE(notices[1].box.empty());
    arrange_notices(notices, full_time, room_of(3), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), std::vector<std::string>{text_of_lines('b', 2)});
    EXPECT_EQ(notices[0].until_ms, 2 * full_time);
}

// A message told again while it is listed is not queued twice: on screen, it
// stays its full time from the repeat. Of a flood of more messages than the
// list keeps (hundreds), the oldest waiting ones go.
TEST(NoticeQueue, RepeatsAreNotQueuedTwiceAndTheListIsBounded) {
    std::vector<shown_notice> notices;
    add_notice(notices, "same", 0);
    arrange_notices(notices, 0, room_of(1), 0, grid_measure);
    add_notice(notices, "same", 5000);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].until_ms, 5000 + full_time);

    for (int i = 0; i < 300; ++i) add_notice(notices, "message " + std::to_string(i), 6000);
    ASSERT_EQ(notices.size(), 256u);
    EXPECT_EQ(notices.front().text, "same");  // on screen: it stays
    EXPECT_EQ(notices[1].text, "message 45");
    EXPECT_EQ(notices.back().text, "message 299");
}

namespace {

// When each part of each message was on screen: its first and last frame,
// and whether it left the screen in between.
struct part_showing {
    size_t message;
    size_t from;
    double first = -1, last = -1;
    bool interrupted = false;
};

// A crowd of messages, each arriving at its own time, arranged frame after
// frame (every 50 ms) in a room `room_lines` lines high until all have gone;
// what each part's time on screen was.
std::vector<part_showing> show_crowd(const std::vector<std::pair<double, std::string>>& arrivals, int room_lines) {
    constexpr double frame_ms = 50;
    std::vector<shown_notice> notices;
    std::vector<part_showing> parts;
    size_t next = 0;
    for (double now = 0; now < 2000 * full_time; now += frame_ms) {
        while (next < arrivals.size() && arrivals[next].first <= now) add_notice(notices, arrivals[next++].second, now);
        arrange_notices(notices, now, room_of(room_lines), 0, grid_measure);
        for (part_showing& part : parts) {
            const bool on = std::any_of(notices.begin(), notices.end(), [&](const shown_notice& notice) {
                return notice.on_screen && notice.text == arrivals[part.message].second && notice.from == part.from;
            });
            if (on && part.last < now - frame_ms) part.interrupted = true;
            if (on) part.last = now;
        }
        for (const shown_notice& notice : notices) {
            if (!notice.on_screen) continue;
            size_t message = 0;
            while (arrivals[message].second != notice.text) ++message;
            const bool known = std::any_of(parts.begin(), parts.end(), [&](const part_showing& part) {
                return part.message == message && part.from == notice.from;
            });
            if (!known) parts.push_back({message, notice.from, now, now});
        }
        if (next == arrivals.size() && notices.empty()) break;
    }
    return parts;
}

}  // namespace

// A crowd of messages (10, 12, 30), arriving together or one after another,
// in rooms for all of them, for a few and for one, some too long for it: every
// part of every message shows once, for its full time from when it first
// shows, none is lost, cut short or shown in pieces of time, and they come
// on screen oldest first.
TEST(NoticeQueue, EveryMessageOfACrowdShowsItsFullTime) {
    for (size_t count : {10u, 12u, 30u}) {
        for (double spacing : {0.0, 100.0, 1000.0}) {
            for (int room_lines : {40, 8, 3, 1}) {
                SCOPED_TRACE(std::to_string(count) + " messages " + std::to_string(spacing) + " ms apart in " +
                             std::to_string(room_lines) + " lines");
                std::vector<std::pair<double, std::string>> arrivals;
                for (size_t i = 0; i < count; ++i) {
                    // Every fifth is five lines long: in parts where the room is low.
                    const size_t lines = i % 5 == 4 ? 5 : 1 + i % 2;
                    std::string text = std::to_string(i) + ":" + text_of_lines('a' + i % 26, lines);
                    text.resize(lines * line_length);
                    arrivals.push_back({spacing * i, text});
                }
                const std::vector<part_showing> parts = show_crowd(arrivals, room_lines);
                std::vector<size_t> shown_of(count, 0);
                std::vector<double> first_shown(count, -1);
                for (const part_showing& part : parts) {
                    SCOPED_TRACE("message " + std::to_string(part.message) + " from " + std::to_string(part.from));
                    EXPECT_FALSE(part.interrupted);
                    EXPECT_EQ(part.last - part.first + 50, full_time);
                    EXPECT_GE(part.first, arrivals[part.message].first);
                    if (shown_of[part.message]++ == 0) first_shown[part.message] = part.first;
                }
                for (size_t i = 1; i < count; ++i) {
                    EXPECT_LE(first_shown[i - 1], first_shown[i]) << "message " << i << " before an older one";
                }
                for (size_t i = 0; i < count; ++i) {
                    const size_t text_lines = arrivals[i].second.size() / line_length;
                    const size_t per_part = std::min<size_t>(room_lines, text_lines);
                    EXPECT_EQ(shown_of[i], (text_lines + per_part - 1) / per_part) << "message " << i;
                }
            }
        }
    }
}

namespace {

// How long each line of each message was on screen without a break at
// most, and when each message first showed, with the room's height changing
// over time (`room_at`: its lines at a time), frames every 50 ms until all
// have gone.
struct line_showings {
    std::vector<std::vector<double>> longest;  // [message][line]
    std::vector<double> first_shown;           // [message]; -1: never
};

// Takes in the frame drawn at `now` and shown for `frame_ms`: for each
// message (its text `text_of(message)`), each of its lines on screen, from
// when (`since`, -1: off screen), and so the longest showings and the first.
template <typename TextOf>
void note_frame(const std::vector<shown_notice>& notices, double now, double frame_ms,
                std::vector<std::vector<double>>& since, TextOf text_of, line_showings* result) {
    for (size_t message = 0; message < since.size(); ++message) {
        const auto shown = std::find_if(notices.begin(), notices.end(), [&](const shown_notice& notice) {
            return notice.on_screen && notice.text == text_of(message);
        });
        for (size_t line = 0; line < since[message].size(); ++line) {
            const bool on =
                shown != notices.end() && shown->from <= line * line_length && line * line_length < shown->to;
            if (on && result->first_shown[message] < 0) result->first_shown[message] = now;
            if (on && since[message][line] < 0) since[message][line] = now;
            if (!on) since[message][line] = -1;
            if (on) {
                double& longest = result->longest[message][line];
                longest = std::max(longest, now - since[message][line] + frame_ms);
            }
        }
    }
}

template <typename RoomAt>
line_showings show_lines(const std::vector<std::pair<double, std::string>>& arrivals, RoomAt room_at) {
    constexpr double frame_ms = 50;
    line_showings result;
    std::vector<std::vector<double>> since(arrivals.size());  // start of the present showing, -1 off screen
    for (const auto& arrival : arrivals) {
        const size_t lines = (arrival.second.size() + line_length - 1) / line_length;
        result.longest.emplace_back(lines, 0.0);
        since[result.longest.size() - 1].assign(lines, -1.0);
    }
    result.first_shown.assign(arrivals.size(), -1);
    std::vector<shown_notice> notices;
    size_t next = 0;
    for (double now = 0; now < 2000 * full_time; now += frame_ms) {
        while (next < arrivals.size() && arrivals[next].first <= now) add_notice(notices, arrivals[next++].second, now);
        arrange_notices(notices, now, room_of(room_at(now)), 0, grid_measure);
        note_frame(notices, now, frame_ms, since, [&](size_t message) { return arrivals[message].second; }, &result);
        if (next == arrivals.size() && notices.empty()) break;
    }
    return result;
}

}  // namespace

// The room changes while messages show (the menu or the overlay opens and
// closes, the window is resized, the Saves off mark comes): every line of
// every message still shows once for its full time without a break, and the
// messages first show oldest first. A part on screen that takes in the lines
// that then fit shows them for the full time, not for what is left of its own.
TEST(NoticeQueue, EveryLineShowsItsFullTimeWhileTheRoomChanges) {
    struct schedule {
        const char* name;
        std::vector<std::pair<double, int>> rooms;  // from a time on, a room of so many lines
    };
    const schedule schedules[] = {
        {"grows late in a part", {{0, 1}, {6500, 8}}},
        {"grows early in a part", {{0, 2}, {1000, 8}}},
        {"shrinks and grows", {{0, 8}, {3000, 1}, {5000, 8}, {12000, 2}, {13000, 40}}},
        {"opens and closes often", {{0, 3}, {2300, 1}, {4600, 6}, {6900, 2}, {9200, 9}, {11500, 1}, {13800, 4}}},
    };
    for (const schedule& s : schedules) {
        for (double spacing : {0.0, 500.0}) {
            SCOPED_TRACE(std::string(s.name) + ", messages " + std::to_string(spacing) + " ms apart");
            std::vector<std::pair<double, std::string>> arrivals;
            for (size_t i = 0; i < 12; ++i) {
                const size_t lines = i % 4 == 0 ? 6 : 1 + i % 3;
                std::string text = std::to_string(i) + ":" + text_of_lines('a' + i, lines);
                text.resize(lines * line_length);
                arrivals.push_back({spacing * i, text});
            }
            auto room_at = [&](double now) {
                int lines = s.rooms.front().second;
                for (const auto& [from, room] : s.rooms) {
                    if (now >= from) lines = room;
                }
                return lines;
            };
            const line_showings shown = show_lines(arrivals, room_at);
            for (size_t message = 0; message < arrivals.size(); ++message) {
                for (size_t line = 0; line < shown.longest[message].size(); ++line) {
                    EXPECT_GE(shown.longest[message][line], full_time)
                        << "line " << line << " of message " << message << " never showed its full time";
                }
                if (message > 0) {
                    EXPECT_LE(shown.first_shown[message - 1], shown.first_shown[message]) << "message " << message;
                }
            }
        }
    }
}

namespace {

// A message told, or the line of a slot shortcut (`kind` not none), at a
// time.
struct arrival {
    double at;
    std::string text;
    shortcut_line kind = shortcut_line::none;
};

// Frames every 50 ms in a room `room_lines` high until every message has
// gone: how long each line of each message was on screen without a break at
// most, when each first showed, and whether each shortcut's line showed at
// once and lowest in the first frame after it.
struct arrival_showings : line_showings {  // longest and first_shown by arrival
    std::vector<bool> at_once_lowest;      // [arrival]
};

arrival_showings show_arrivals(const std::vector<arrival>& arrivals, int room_lines) {
    constexpr double frame_ms = 50;
    arrival_showings result;
    std::vector<std::vector<double>> since;
    for (const arrival& a : arrivals) {
        const size_t lines = (a.text.size() + line_length - 1) / line_length;
        result.longest.emplace_back(lines, 0.0);
        since.emplace_back(lines, -1.0);
    }
    result.first_shown.assign(arrivals.size(), -1);
    result.at_once_lowest.assign(arrivals.size(), false);
    std::vector<shown_notice> notices;
    size_t next = 0;
    for (double now = 0; now < 2000 * full_time; now += frame_ms) {
        std::vector<size_t> arrived;
        while (next < arrivals.size() && arrivals[next].at <= now) {
            const arrival& a = arrivals[next];
            if (a.kind == shortcut_line::none) {
                add_notice(notices, a.text, now);
            } else {
                retire_shortcut_line(notices);
                add_shortcut_line(notices, a.text, a.kind, now);
            }
            arrived.push_back(next++);
        }
        arrange_notices(notices, now, room_of(room_lines), 0, grid_measure);
        for (size_t index : arrived) {
            const auto line = std::find_if(notices.begin(), notices.end(), [&](const shown_notice& notice) {
                return notice.text == arrivals[index].text;
            });
            result.at_once_lowest[index] = line != notices.end() && line->on_screen && line->from == 0 &&
                                           line->box.bottom == room_lines * line_height;
        }
        note_frame(notices, now, frame_ms, since, [&](size_t message) { return arrivals[message].text; }, &result);
        if (next == arrivals.size() && notices.empty()) break;
    }
    return result;
}

// The texts of the lines F7, F8, F7, F8, F7, F8 on empty slots give, then
// F7 and a save that succeeds: each failure says its own message (`lines`
// lines long), the others the status line.
std::vector<arrival> slot_keys_on_empty_slots(size_t lines, double apart) {
    std::vector<arrival> arrivals;
    double at = 0;
    for (int slot = 2; slot <= 4; ++slot) {
        arrivals.push_back({at, "Selected " + std::to_string(slot), shortcut_line::selection});
        std::string failure = "Empty " + std::to_string(slot) + ":" + text_of_lines('e', lines);
        failure.resize(lines * line_length);
        arrivals.push_back({at += apart, failure, shortcut_line::failure});
        at += apart;
    }
    arrivals.push_back({at, "Selected 5", shortcut_line::selection});
    arrivals.push_back({at + apart, "Saved 5", shortcut_line::success});
    return arrivals;
}

}  // namespace

// The line of a slot shortcut shows at once, lowest, whatever waits: after
// three failures that fill the room, the next slot chosen and then a save
// that succeeded show in the first frame after their key, in a room for one
// message or for a few. Each failure's own message still shows every line
// for its full time without a break, oldest first, and the success shows
// its full time.
TEST(NoticeQueue, TheLineOfASlotShortcutShowsAtOnceAndEveryFailureItsFullTime) {
    for (int room_lines : {1, 2, 3, 8}) {
        for (size_t lines : {1u, 3u}) {
            for (double apart : {0.0, 100.0, 2000.0}) {
                SCOPED_TRACE(std::to_string(room_lines) + " lines of room, failures " + std::to_string(lines) +
                             " lines long, keys " + std::to_string(apart) + " ms apart");
                const std::vector<arrival> arrivals = slot_keys_on_empty_slots(lines, apart);
                const arrival_showings shown = show_arrivals(arrivals, room_lines);
                for (size_t index = 0; index < arrivals.size(); ++index) {
                    const arrival& a = arrivals[index];
                    SCOPED_TRACE(a.text);
                    if (a.kind == shortcut_line::failure) {
                        for (size_t line = 0; line < shown.longest[index].size(); ++line) {
                            EXPECT_GE(shown.longest[index][line], full_time) << "line " << line;
                        }
                    }
                    // Keys between the same two frames: the last one's line shows.
                    if (apart == 0 && index + 1 < arrivals.size()) continue;
                    EXPECT_TRUE(shown.at_once_lowest[index]) << "the shortcut's line waited";
                }
                EXPECT_GE(shown.longest.back()[0], full_time) << "the success did not show its full time";
                double last_failure_shown = -1;
                for (size_t index = 0; index < arrivals.size(); ++index) {
                    if (arrivals[index].kind != shortcut_line::failure) continue;
                    EXPECT_GE(shown.first_shown[index], last_failure_shown) << arrivals[index].text;
                    last_failure_shown = shown.first_shown[index];
                }
            }
        }
    }
}

// A success that a newer shortcut's line replaced before it came on screen
// (two keys between two frames, or while the window was hidden) is not
// lost: it shows in its turn, for its full time. A slot chosen gives way to
// the newer line; a success seen for a moment shows again, whole.
TEST(NoticeQueue, ASuccessReplacedBeforeItShowedStillShows) {
    std::vector<shown_notice> notices;
    add_shortcut_line(notices, "Loaded 3", shortcut_line::success, 0);
    retire_shortcut_line(notices);
    add_shortcut_line(notices, "Empty 4", shortcut_line::failure, 0);
    arrange_notices(notices, 0, room_of(1), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), std::vector<std::string>{"Empty 4"});
    ASSERT_EQ(notices.size(), 2u) << "the success was dropped";
    arrange_notices(notices, full_time, room_of(1), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), std::vector<std::string>{"Loaded 3"});

    retire_shortcut_line(notices);
    add_shortcut_line(notices, "Selected 4", shortcut_line::selection, full_time + 100);
    arrange_notices(notices, full_time + 100, room_of(2), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), (std::vector<std::string>{"Loaded 3", "Selected 4"}));
    retire_shortcut_line(notices);
    add_shortcut_line(notices, "Saved 4", shortcut_line::success, full_time + 200);
    arrange_notices(notices, full_time + 200, room_of(2), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), (std::vector<std::string>{"Loaded 3", "Saved 4"})) << "the slot chosen stayed";
    retire_shortcut_line(notices);
    add_shortcut_line(notices, "Selected 5", shortcut_line::selection, full_time + 300);
    arrange_notices(notices, full_time + 300, room_of(2), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), (std::vector<std::string>{"Loaded 3", "Selected 5"}));
    ASSERT_EQ(notices.size(), 3u) << "the success seen for a moment was dropped";
    arrange_notices(notices, 2 * full_time, room_of(2), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), (std::vector<std::string>{"Saved 4", "Selected 5"}));
    EXPECT_EQ(notices[0].until_ms, 3 * full_time) << "it did not show its full time again";
}

// A save or load that succeeded shows whole (every line for its full time)
// before a later shortcut's line replaces it for good: replaced after a
// moment on screen, or while a later part of it showed, it shows again, from
// its start, once there is room after the line that replaced it; in a room
// for both it stays on screen above that line. The line shows at once.
TEST(NoticeQueue, ASuccessReplacedBeforeItShowedWholeShowsWholeInItsTurn) {
    for (int room_lines : {1, 2, 3}) {
        for (size_t lines : {1u, 3u}) {
            for (double replaced_after : {50.0, 1000.0, full_time + 1000}) {
                SCOPED_TRACE(std::to_string(room_lines) + " lines of room, a success " + std::to_string(lines) +
                             " lines long, replaced after " + std::to_string(replaced_after) + " ms");
                std::string success = "Saved 1:" + text_of_lines('s', lines);
                success.resize(lines * line_length);
                const std::vector<arrival> arrivals = {{0, success, shortcut_line::success},
                                                       {replaced_after, "Selected 2", shortcut_line::selection}};
                const arrival_showings shown = show_arrivals(arrivals, room_lines);
                for (size_t line = 0; line < lines; ++line) {
                    EXPECT_GE(shown.longest[0][line], full_time) << "line " << line << " of the success";
                }
                EXPECT_GE(shown.longest[1][0], full_time) << "the slot chosen";
                EXPECT_TRUE(shown.at_once_lowest[1]) << "the slot chosen waited";
            }
        }
    }
}

// A message shown in parts whose room grows (the window got larger) is laid
// out again from the part it is in, as its parts fall in the larger room:
// where that part holds every line from where it stood that now fits, it
// shows, whole where the message now fits whole; otherwise the lines from
// where it stood take in what now fits. It keeps the time its part had
// left, unless it takes in lines that did not show yet: those start it
// again.
TEST(NoticeQueue, AMessageInPartsIsLaidOutAgainWhenItsRoomGrows) {
    struct grow_case {
        size_t lines;          // of the message
        int room_before;       // lines of room
        size_t part;           // the part on screen when the room grows (from 1)
        int room_after;
        size_t shown_from, shown_to;  // in lines
        bool time_kept;
    } cases[] = {
        {3, 1, 2, 3, 0, 3, false},  // whole, taking in line 2, which did not show yet
        {3, 1, 3, 3, 0, 3, true},   // whole, from its last part: every line showed
        {3, 1, 2, 2, 1, 3, false},  // the part from line 1 takes in line 2
        {4, 2, 2, 4, 0, 4, true},   // whole, from its last part
        {5, 2, 2, 4, 2, 5, false},  // the part at 4 lines, lines 0-3, would leave out line 4
    };
    for (const grow_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, from a room of " + std::to_string(c.room_before) +
                     " to one of " + std::to_string(c.room_after) + " in part " + std::to_string(c.part));
        std::string text;
        for (size_t line = 0; line < c.lines; ++line) text += text_of_lines('a' + line, 1);
        std::vector<shown_notice> notices;
        add_notice(notices, text, 0);
        for (size_t part = 1; part <= c.part; ++part) {
            arrange_notices(notices, (part - 1) * full_time, room_of(c.room_before), 0, grid_measure);
        }
        ASSERT_EQ(notices.size(), 1u);
        ASSERT_EQ(notices[0].from, (c.part - 1) * c.room_before * line_length);
        const double part_until = notices[0].until_ms;
        const double grown_at = (c.part - 1) * full_time + 1000;
        arrange_notices(notices, grown_at, room_of(c.room_after), 0, grid_measure);
        EXPECT_EQ(on_screen(notices),
                  std::vector<std::string>{text.substr(c.shown_from * line_length,
                                                       (c.shown_to - c.shown_from) * line_length)});
        EXPECT_EQ(notices[0].until_ms, c.time_kept ? part_until : grown_at + full_time);
        // The same room again: nothing moves.
        const shown_notice before = notices[0];
        arrange_notices(notices, grown_at + 100, room_of(c.room_after), 0, grid_measure);
        EXPECT_EQ(notices[0].from, before.from);
        EXPECT_EQ(notices[0].to, before.to);
        EXPECT_EQ(notices[0].until_ms, before.until_ms);
    }
}

// The same failure again (F8 once more on the empty slot) while its message
// shows in parts: it shows again from its start, at once.
TEST(NoticeQueue, AShortcutsLineToldAgainShowsFromItsStart) {
    const std::string text = "0123456789abcdefghijABCDEFGHIJ";
    std::vector<shown_notice> notices;
    add_shortcut_line(notices, text, shortcut_line::failure, 0);
    arrange_notices(notices, 0, room_of(1), 0, grid_measure);
    arrange_notices(notices, full_time, room_of(1), 0, grid_measure);
    ASSERT_EQ(on_screen(notices), std::vector<std::string>{"abcdefghij"});
    retire_shortcut_line(notices);
    add_shortcut_line(notices, text, shortcut_line::failure, full_time + 100);
    arrange_notices(notices, full_time + 100, room_of(1), 0, grid_measure);
    EXPECT_EQ(on_screen(notices), std::vector<std::string>{"0123456789"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].until_ms, 2 * full_time + 100);
}
