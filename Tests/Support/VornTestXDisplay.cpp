/*
 * Runs a private Xvfb display with openbox managing it, plus a key-grabbing helper, all as child
 * processes started with posix_spawnp and ended by process id. The display constructor lets Xvfb
 * pick its number and write it to a pipe, points DISPLAY at it, starts openbox, then blocks in
 * waitUntilManaging until openbox frames a probe window. Any failure on the way leaves a message
 * in error_ and ends the constructor there. The destructor stops openbox before Xvfb. The grabber
 * reads its helper's lines over a pipe: "grabbed" once, then one "pressed" per press.
 */
#include "VornTestXDisplay.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts arguments[0], looked up on PATH, with this process's environment. A non-negative stdinFd
// or stdoutFd becomes the child's descriptor 0 or 1, and each of closeFds is closed in the child
// so it does not keep the parent's pipe ends open. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd, const std::vector<int>& closeFds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    }
    for (const int fd : closeFds) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM, then a blocking waitpid so the child is reaped and not left a zombie; pid becomes -1,
// so a second call does nothing.
void stop(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}

// Reads one line from `fd`, waiting at most `milliseconds` in all.
std::optional<std::string> readLine(int fd, int milliseconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least 1 ms, so a deadline less than a millisecond away does not become a non-blocking
        // poll; a timeout or a poll error goes back to the deadline check.
        if (::poll(&p, 1, int(std::max<long>(1, left.count()))) <= 0) {
            continue;
        }
        char c = 0;
        // End of file or a read error gives no line. Reading one byte at a time leaves whatever
        // follows the newline in the pipe for the next call.
        if (::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return std::nullopt;
}

// only_if_exists is 0, so the server creates the atom when it does not exist yet; XCB_ATOM_NONE
// when no reply comes.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether a window manager has taken the screen and announced itself on the root window.
bool windowManagerAnnounced(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // The property holds a single window id, so 4 bytes of value means openbox has set it.
    const bool present = property != nullptr && xcb_get_property_value_length(property) == 4;
    std::free(property);
    return present;
}

}  // namespace

bool vornTestXWindowManaged(xcb_connection_t* connection, std::uint32_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    // A parent other than the root is a frame the window was reparented into; viewable means the
    // window and all its ancestors are mapped.
    const bool framed = tree != nullptr && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE;
    std::free(tree);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return framed && viewable;
}

namespace {

// Whether `pid` has ended (collecting it), with how it ended in `how`.
bool ended(pid_t pid, std::string& how) {
    int status = 0;
    // With WNOHANG a running child gives 0 and an unknown pid -1, both reported as not ended. A
    // collected pid must not be waited on again, so callers set it to -1.
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        return false;
    }
    how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                            : "ended by signal " + std::to_string(WTERMSIG(status));
    return true;
}

}  // namespace

VornTestXDisplay::VornTestXDisplay(const std::function<void(pid_t)>& announced) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -displayfd makes Xvfb choose a free display number and write it, with a newline, to that
    // descriptor; only the read end is closed in the child. -noreset keeps the server up when its
    // last client disconnects.
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     "-noreset"},
                    -1, -1, {pipeFds[0]});
    ::close(pipeFds[1]);
    if (server_ < 0) {
        ::close(pipeFds[0]);
        error_ = "Xvfb could not be started";
        return;
    }
    // The parent's write end is already closed, so if Xvfb dies without writing, readLine sees end
    // of file at once instead of waiting the full 30 seconds.
    const std::optional<std::string> number = readLine(pipeFds[0], 30000);
    ::close(pipeFds[0]);
    if (!number || number->empty()) {
        error_ = "Xvfb did not report its display";
        return;
    }
    // A reported "1" gives ":1". setenv changes this process's environment, which spawn passes on,
    // so openbox, started next, inherits DISPLAY.
    name_ = ":" + *number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");

    // Returning here leaves server_ set, so the destructor still stops Xvfb.
    windowManager_ = spawn({"openbox"}, -1, -1, {});
    if (windowManager_ < 0) {
        error_ = "openbox could not be started";
        return;
    }
    // A connection used only to watch openbox start; it is disconnected whatever the outcome,
    // including when it failed.
    xcb_connection_t* connection = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error_ = "cannot connect to " + name_;
        return;
    }
    // error_ is empty, and ready() true, only when openbox managed the probe.
    error_ = waitUntilManaging(connection, announced);
    xcb_disconnect(connection);
}

// openbox announces itself as soon as it has taken the screen, and only then loads its theme and
// looks at the windows already there. A map request that comes in between is read during that
// start-up but handled only when the next event from the server wakes openbox up; with nothing
// else happening on the display, the window stays unmapped for good. So the display is handed
// over only once openbox has framed and shown a probe window of its own, with a root property
// touched on every look to give it that next event.
std::string VornTestXDisplay::waitUntilManaging(xcb_connection_t* connection,
                                                const std::function<void(pid_t)>& announced) {
    // One 60-second deadline covers both the wait for the announcement and the wait for the probe
    // to be managed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t check = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t wake = internAtom(connection, "_VORN_WAKE_WINDOW_MANAGER");
    std::string how;
    while (!windowManagerAnnounced(connection, screen->root, check)) {
        if (ended(windowManager_, how)) {
            windowManager_ = -1;
            return "openbox " + how + " before it took " + name_;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return "openbox did not take " + name_ + " within a minute";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (announced) {
        announced(windowManager_);
    }

    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::string title = "vorn-test-probe";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(title.size()), title.data());
    xcb_map_window(connection, probe);
    std::string error;
    // look counts the attempts and is also the value written to the root property on each pass.
    for (std::uint32_t look = 0; !vornTestXWindowManaged(connection, probe); ++look) {
        if (xcb_connection_has_error(connection)) {
            error = "lost the connection to " + name_;
            break;
        }
        if (ended(windowManager_, how)) {
            windowManager_ = -1;
            error = "openbox " + how + " before it managed a window on " + name_;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = "openbox did not manage a window on " + name_ + " within a minute";
            break;
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, wake, XCB_ATOM_CARDINAL, 32, 1, &look);
        // Sends the property change now, before the sleep, instead of with the next look's
        // queries.
        xcb_flush(connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(connection, probe);
    xcb_delete_property(connection, screen->root, wake);
    // Destroying the probe and deleting the property are only queued; waiting for this reply means
    // the server has handled both before the caller disconnects.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return error;
}

VornTestXDisplay::~VornTestXDisplay() {
    stop(windowManager_);
    stop(server_);
}

// Fetches the mapping of every key code from min to max and scans the flat keysym table, which has
// keysyms_per_keycode entries per key code. With min 8 and 2 per key, a match at index 5 is key
// code 8 + 5 / 2 = 10. The first match wins, so the lowest key code is returned.
std::uint8_t VornTestXDisplay::keyCode(std::uint32_t keysym) const {
    xcb_connection_t* connection = xcb_connect(name_.c_str(), nullptr);
    std::uint8_t found = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
        if (mapping != nullptr) {
            const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
            const int total = xcb_get_keyboard_mapping_keysyms_length(mapping);
            for (int i = 0; i < total && found == 0; ++i) {
                if (symbols[i] == keysym && mapping->keysyms_per_keycode > 0) {
                    found = std::uint8_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
                }
            }
            std::free(mapping);
        }
    }
    xcb_disconnect(connection);
    return found;
}

// The helper gets the key code and modifiers as arguments, the read end of `in` as stdin and the
// write end of `out` as stdout; the child closes the parent's ends.
VornTestXGrabber::VornTestXGrabber(std::uint8_t keyCode, std::uint16_t modifiers) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        return;
    }
    pid_ = spawn({VORN_TEST_XGRAB, std::to_string(keyCode), std::to_string(modifiers)}, in[0], out[1],
                 {in[1], out[0]});
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ > 0) {
        // True only when the first line within 30 s is exactly "grabbed"; any other first line is
        // consumed all the same.
        holds_ = readLine(output_, 30000) == std::optional<std::string>("grabbed");
    }
}

// Input is closed before waitpid, which would otherwise block for as long as the helper keeps
// running; output is closed only after the helper is reaped.
VornTestXGrabber::~VornTestXGrabber() {
    if (input_ >= 0) {
        ::close(input_);  // the helper ends when its input does
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

// Each call consumes one line; another line, end of file or the timeout all give false.
bool VornTestXGrabber::waitForPress(int milliseconds) {
    return readLine(output_, milliseconds) == std::optional<std::string>("pressed");
}
