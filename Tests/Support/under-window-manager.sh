#!/usr/bin/env bash
# Runs the UnderWindowManager tests of one test program on a private X server with a window
# manager (Xvfb and openbox), where xdotool drives the real pointer and keyboard.
#
#   under-window-manager.sh BUILD_DIR PROGRAM TEST_COUNT
#
# Fails unless exactly TEST_COUNT tests ran and passed: a test that stood aside proves nothing.
set -euo pipefail
build="$1" program="$2" count="$3"
source "$(dirname "${BASH_SOURCE[0]}")/require-tools.sh"
require_tools Xvfb openbox xdotool xmodmap xev xprop xwininfo
binary="$build/Tests/$program"
[ -x "$binary" ] || { echo "missing $binary"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/x-session.sh"
vorn_x_session "$scratch" 1366x768
# The letters the tests type that the server's keymap lacks (Turkish's dotless and dotted i, ö)
# get keys of their own before the program starts. Left to xdotool, each is bound to a spare key
# for its one press and unbound after it, and a program that reads the changed keymap late, as
# on a busy machine, then sees that press without its letter.
spare=($(xmodmap -pke | awk 'NF == 3 && $2 > 8 {print $2}' | head -n 2))
[ "${#spare[@]}" -eq 2 ] || { echo "the keymap has no spare keys"; exit 1; }
xmodmap -e "keycode ${spare[0]} = idotless Iabovedot" -e "keycode ${spare[1]} = odiaeresis Odiaeresis"

export QT_QPA_PLATFORM=xcb VORN_UNDER_WINDOW_MANAGER=1
"$binary" --gtest_filter='UnderWindowManager.*' 2>&1 | tee "$scratch/run.log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
if grep -q '\[  SKIPPED \]' "$scratch/run.log"; then echo "a window-manager test was skipped"; exit 1; fi
grep -Eq "\[  PASSED  \] $count tests?\." "$scratch/run.log"
