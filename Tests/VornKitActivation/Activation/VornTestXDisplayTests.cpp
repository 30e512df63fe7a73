#include "VornTestSupport.h"
#include "VornTestXDisplay.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

xcb_window_t mapWindow(xcb_connection_t* connection) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    // A round trip: the map request has reached the server when this returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return window;
}

}  // namespace

// openbox held up right after it has taken the screen while another client maps a window, as a busy
// machine does to it: the display is handed over only once openbox manages windows, with that
// window managed and shown, and so is a window mapped afterwards.
TEST(VornTestXDisplayTest, AWindowMappedWhileOpenboxStartsUpIsShown) {
    VORN_REQUIRE_TOOL("Xvfb");
    VORN_REQUIRE_TOOL("openbox");
    // The display sets these for the whole process; the program's own session keeps its display.
    VornScopedEnv display("DISPLAY", environment("DISPLAY"));
    VornScopedEnv session("XDG_SESSION_TYPE", environment("XDG_SESSION_TYPE"));
    VornScopedEnv wayland("WAYLAND_DISPLAY", environment("WAYLAND_DISPLAY"));

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> client(nullptr, &xcb_disconnect);
    xcb_window_t early = XCB_WINDOW_NONE;
    VornTestXDisplay held([&](pid_t windowManager) {
        ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
        client.reset(xcb_connect(nullptr, nullptr));
        if (!xcb_connection_has_error(client.get())) {
            early = mapWindow(client.get());
        }
        ASSERT_EQ(::kill(windowManager, SIGCONT), 0);
    });
    ASSERT_TRUE(held.ready()) << held.error();
    ASSERT_TRUE(client && !xcb_connection_has_error(client.get()));
    // openbox handles map requests in the order they came, the early one before its probe's.
    EXPECT_TRUE(vornTestXWindowManaged(client.get(), early));

    const xcb_window_t later = mapWindow(client.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!vornTestXWindowManaged(client.get(), later) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(vornTestXWindowManaged(client.get(), later));
}
