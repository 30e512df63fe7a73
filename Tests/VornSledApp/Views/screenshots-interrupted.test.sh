#!/usr/bin/env bash
# scripts/screenshots.sh interrupted (Ctrl-C's SIGINT, a stop's SIGTERM, a closed terminal's
# SIGHUP, each sent to the script alone) ends at once and leaves none of the programs it started
# running: neither a build under way with what it runs, nor its X server, window manager and
# vornsled programs.
set -euo pipefail
build="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../Support/require-tools.sh"
require_tools Xvfb openbox xdotool xwininfo xprop xev
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../scripts" && pwd)/screenshots.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A build that takes as long as it is let, with a program of its own running, as a compiler under
# a real build would: it stands in for cmake where a run is interrupted while it builds.
mkdir "$scratch/slow-build"
cat > "$scratch/slow-build/cmake" << 'EOF'
#!/bin/sh
sleep 3600 &
wait
EOF
chmod +x "$scratch/slow-build/cmake"

# The processes whose environment holds the mark $1, as everything the script starts inherits it,
# each as "pid name".
marked() {
    local environ pid
    for environ in $(grep -lsxzF "VORN_SCREENSHOTS_RUN=$1" /proc/[0-9]*/environ || true); do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        echo "$pid $(cat "/proc/$pid/comm" 2> /dev/null || true)"
    done
}

# Each signal, and what runs when it comes: the build (its stand-in and the program it started),
# or the X server, the window manager and one or two vornsled (the other computer, then the one
# pictured).
cases=("INT build" "TERM build" "HUP build" "INT Xvfb openbox vornsled" "TERM Xvfb openbox vornsled vornsled")
for case in "${cases[@]}"; do
    read -r signal expected_programs <<< "$case"
    if [ "$expected_programs" = build ]; then
        expected_programs="cmake sleep"
        path="$scratch/slow-build:$PATH"
    else
        path="$PATH"
    fi
    mark="$$-$RANDOM-$signal"
    # With SIGINT as a terminal's foreground job has it: a background job of a script ignores it.
    VORN_SCREENSHOTS_RUN="$mark" PATH="$path" env --default-signal=INT \
        bash "$script" "$build" "$scratch/out" > "$scratch/run.log" 2>&1 &
    run=$!
    # Until each expected program runs (a name given twice, twice).
    while :; do
        running="$(marked "$mark")"
        missing=0
        for program in $(tr ' ' '\n' <<< "$expected_programs" | sort -u); do
            wanted="$(tr ' ' '\n' <<< "$expected_programs" | grep -cxF "$program")"
            [ "$(grep -c " $program\$" <<< "$running")" -ge "$wanted" ] || missing=1
        done
        [ "$missing" -eq 1 ] || break
        if ! kill -0 "$run" 2> /dev/null; then
            echo "the script ended before $expected_programs ran:"
            cat "$scratch/run.log"
            exit 1
        fi
        sleep 0.2
    done
    kill -s "$signal" "$run"
    status=0
    wait "$run" || status=$?
    expected=$((128 + $(kill -l "$signal")))
    if [ "$status" -ne "$expected" ]; then
        echo "SIG$signal with $expected_programs: the script ended with status $status, not $expected:"
        cat "$scratch/run.log"
        exit 1
    fi
    left="$(marked "$mark")"
    if [ -n "$left" ]; then
        echo "SIG$signal with $expected_programs: still running after the script ended:"
        echo "$left"
        kill -KILL $(cut -d' ' -f1 <<< "$left") 2> /dev/null || true
        exit 1
    fi
    echo "SIG$signal with $expected_programs running: the script ended with status $status, nothing of its own left"
done
