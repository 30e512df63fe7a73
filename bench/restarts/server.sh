#!/usr/bin/env bash
# An sshd that restarts while asked to, as a service restart does: the listener and every
# connection it serves end at once, and a new sshd listens on the same port.
#
#   bench/restarts/server.sh CONFIG LOG PERIOD COUNT_FILE OWNER_PID
# Starts sshd with CONFIG (logging to LOG) and writes "ready" to standard output once it listens.
# From SIGUSR1 on it restarts the server every PERIOD seconds, until SIGUSR2; COUNT_FILE holds the
# restarts since the last SIGUSR1. SIGTERM ends it with its server. It ends by itself after an
# hour, or once the process OWNER_PID has gone.
set -uo pipefail
config="$1" log="$2" period="$3" count_file="$4" parent="$5"
server=0
restarting=0
restarts=0
stopping=0
echo 0 > "$count_file"

listening() { grep -c "Server listening on " "$log" 2> /dev/null || true; }

# Each connection's sshd runs in a session of its own, outside the listener's process group: they
# are found below it, and ended with it.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2> /dev/null); do
        echo "$child"
        descendants "$child"
    done
}

start_server() {
    local before
    before="$(listening)"
    setsid /usr/sbin/sshd -D -e -f "$config" >> "$log" 2>&1 < /dev/null &
    server=$!
    while [ "$(listening)" = "$before" ] && kill -0 "$server" 2> /dev/null; do sleep 0.02; done
    kill -0 "$server" 2> /dev/null
}

stop_server() {
    [ "$server" -gt 0 ] || return 0
    kill -STOP "$server" 2> /dev/null
    local below
    below="$(descendants "$server")"
    kill -KILL -- "-$server" $below 2> /dev/null
    wait "$server" 2> /dev/null
    server=0
}

trap 'restarting=1; restarts=0; echo 0 > "$count_file"' USR1
trap 'restarting=0' USR2
trap 'stopping=1' TERM INT

start_server || { echo "sshd did not start" >&2; exit 1; }
echo ready
deadline=$((SECONDS + 3600))
next=0
while [ "$stopping" = 0 ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$parent" 2> /dev/null; do
    if [ "$restarting" = 1 ]; then
        now="$(date +%s%N)"
        if [ "$next" = 0 ]; then
            next=$((now + period * 1000000000))
        elif [ "$now" -ge "$next" ]; then
            stop_server
            start_server || { echo "sshd did not start again" >&2; exit 1; }
            restarts=$((restarts + 1))
            echo "$restarts" > "$count_file"
            next=$((next + period * 1000000000))
        fi
    else
        next=0
    fi
    sleep 0.05
done
stop_server
