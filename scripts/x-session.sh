# Sourced by scripts that need a private X display.
#
# Sourcing it makes `scratch`, a fresh folder, and `pids`, an empty array; at the script's exit,
# whether it ends, fails or is interrupted, every process listed in `pids` is stopped with whatever
# it started, and the folder removed.
#
# Each program goes in the background as the leader of a process group of its own (`setsid`,
# which in a script's background job keeps the process id), so stopping the group stops what the
# program started in turn; its id is then added to `pids`.
#
# `vorn_x_session SCRATCH WIDTHxHEIGHT` starts Xvfb on a display number it picks itself and
# openbox on it, exports DISPLAY, and appends both process ids to `pids`; it returns once openbox
# manages windows. Returns non-zero with the server's or the window manager's log when either does
# not come up.
scratch="$(mktemp -d)"
pids=()

# Whether the process $1, or any other of the process group it leads, still runs (a process that
# has ended but is not yet collected does not count).
vorn_running() {
    ps -e -o pid=,pgid=,stat= | awk -v id="$1" '($1 == id || $2 == id) && $3 !~ /^Z/ {found = 1} END {exit !found}'
}

# Takes the given ids out of `pids`, for processes already waited for: an id is free for another
# program once its process is collected, and must never be signalled again.
vorn_forget() {
    local kept=() pid gone
    for pid in "${pids[@]}"; do
        for gone in "$@"; do [ "$pid" = "$gone" ] && continue 2; done
        kept+=("$pid")
    done
    pids=("${kept[@]}")
}

# Stops the processes $@ of `pids` with their process groups: TERM, up to 5 s to end, then KILL;
# collects them and forgets them.
vorn_stop() {
    local pid tries
    for pid in "$@"; do kill -TERM -- "-$pid" "$pid" 2> /dev/null || true; done
    for pid in "$@"; do
        tries=0
        while vorn_running "$pid" && [ "$tries" -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
        kill -KILL -- "-$pid" "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    vorn_forget "$@"
}

# Runs "$@" as a foreground command would, returning its status, but in the background and waited
# for: an interruption then acts at once, where it would otherwise wait for the command to end, and
# stops the command with the rest.
vorn_run() {
    setsid "$@" &
    local pid=$! status=0
    pids+=("$pid")
    wait "$pid" || status=$?
    vorn_forget "$pid"
    return "$status"
}

vorn_x_cleanup() {
    trap '' INT TERM HUP
    vorn_stop "${pids[@]}"
    rm -rf "$scratch"
}
trap vorn_x_cleanup EXIT
# An interruption ends the script (and runs the clean-up above) once the command it waits for in
# the foreground has ended. Without these, a SIGINT sent to the script alone would let it run on
# to its end, and a SIGTERM would end it at once but leave that command running.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

vorn_x_session() {
    local scratch="$1" geometry="$2"
    # -displayfd: the server writes the number it took once it accepts clients, so two scripts
    # starting at once never race for one number. -noreset: by default the server resets when its
    # last client leaves, which is the probe below; a window manager that connects during that reset
    # is dropped, and the session goes on without one.
    setsid Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp -noreset 3> "$scratch/xvfb.display" \
        > "$scratch/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 200); do [ -s "$scratch/xvfb.display" ] && break; sleep 0.1; done
    if [ ! -s "$scratch/xvfb.display" ]; then
        echo "Xvfb did not start:"
        cat "$scratch/xvfb.log"
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$scratch/xvfb.display")"
    # Without a session bus's address, the programs' D-Bus clients would each try to start one for
    # this display, forking a helper from a process with threads running; a child that hangs before
    # it runs the helper holds its parent's bus connection, and with it the program's start, for
    # good. An address where nothing listens makes them go without one at once, as they end up
    # doing where no helper is installed.
    export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$scratch/no-session-bus}"
    for _ in $(seq 1 100); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
    setsid openbox > "$scratch/openbox.log" 2>&1 &
    local manager=$!
    pids+=($manager)
    # openbox has taken the screen once it publishes the current desktop.
    local managed=0
    for _ in $(seq 1 300); do
        if xdotool get_desktop > /dev/null 2>&1; then managed=1; break; fi
        kill -0 "$manager" 2> /dev/null || break
        sleep 0.1
    done
    if (( managed )); then
        vorn_x_probe "$manager" || managed=0
    fi
    if (( ! managed )); then
        echo "openbox did not start managing $DISPLAY:"
        cat "$scratch/openbox.log"
        return 1
    fi
    unset WAYLAND_DISPLAY
}

# Whether openbox, the process $1, frames and shows a window. openbox announces itself as soon as it
# has taken the screen, and only then loads its theme and looks at the windows already there; a
# window mapped in between is read during that start-up but handled only when some later event
# wakes openbox up, and with nothing else happening on the display it stays unmapped for good. So
# the session is handed over once a probe window is framed and shown, with a root property touched
# on every look to give openbox that later event.
vorn_x_probe() {
    local manager="$1" probe status=1 state
    setsid xev -name vorn-probe -geometry 16x16 -event structure > /dev/null 2>&1 &
    probe=$!
    pids+=("$probe")
    for _ in $(seq 1 600); do
        state="$(xwininfo -name vorn-probe -tree -stats 2> /dev/null || true)"
        if grep -q 'Map State: IsViewable' <<< "$state" && grep -q 'Parent window id' <<< "$state" \
            && ! grep -q 'Parent window id:.*(the root window)' <<< "$state"; then
            status=0
            break
        fi
        kill -0 "$manager" 2> /dev/null || break
        xprop -root -f _VORN_WAKE_WINDOW_MANAGER 32c -set _VORN_WAKE_WINDOW_MANAGER 1 2> /dev/null || true
        sleep 0.1
    done
    vorn_stop "$probe"
    xprop -root -remove _VORN_WAKE_WINDOW_MANAGER 2> /dev/null || true
    return "$status"
}
