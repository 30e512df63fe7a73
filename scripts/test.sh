#!/usr/bin/env bash
# Installs what is needed, builds the sanitised test build, starts the real test services and
# runs the whole suite. Extra arguments go to ctest (e.g. -L lan).
#   scripts/test.sh --loaded [ctest arguments]   the same with all but one of the cores this
#       script may use kept busy for the run (stress-ng, stopped at the end): a test that holds
#       only on an idle machine fails here, before it lands. `taskset -c 0,1 bash scripts/test.sh
#       --loaded` is a busy two-core machine.
set -euo pipefail
project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$project"
loaded=0
if [ "${1:-}" = --loaded ]; then
    loaded=1
    shift
fi

bash scripts/setup.sh --test
cmake --preset test > /dev/null
cmake --build --preset test -j "$(nproc)"

build="$project/build/test"
load=""
finish() {
    if [ -n "$load" ]; then
        kill "$load" 2> /dev/null || true
        wait "$load" 2> /dev/null || true
    fi
    bash Tests/services/services.sh stop "$build" || true
}
trap finish EXIT
# A service that fails to start is reported here; the tests that need it then fail under CI=true
# and skip with the reason otherwise.
bash Tests/services/services.sh start "$build" || echo "[test] some services did not start (see above)"

if (( loaded )); then
    # nproc counts the cores this script may run on, and stress-ng's workers inherit that set.
    hogs=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
    stress-ng --cpu "$hogs" --quiet &
    load=$!
    echo "[test] $hogs of $(nproc) cores kept busy for the run"
fi
# Two tests more than there are cores: many tests spend much of their time waiting on a server,
# a mount or a window manager, and those waits overlap with the work of the others.
ctest --preset test -j "$(( $(nproc) + 2 ))" "$@"
