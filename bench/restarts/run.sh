#!/usr/bin/env bash
# A mirror over a server that restarts: an OpenSSH sshd of the benchmark's own, logged in to by
# password, restarted every 2 s as a service restart does (the listener and every connection it
# serves ended, a new sshd listening on the same port), while the workspace model previews and runs
# a mirror of 1,500 files of 8 KiB in 15 folders between two folders of that server. Beside it, in
# the same run, rclone's sync of the same folders over the same restarts. Prints the rows that
# failed of all, whether the preview failed, and the times; each run's failed rows' messages go to
# standard error. What was mirrored is compared with its source: a file that arrived is whole.
#
#   bench/restarts/run.sh [RUNS]     RUNS mirrors one after the other (3 by default)
# Builds the release preset's bench_restarts (VORN_BENCH_RESTARTS names another build of it) and
# needs root (the sshd service makes its test user).
set -euo pipefail

project="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-3}"
period=2
bash "$project/scripts/setup.sh" --bench
bench="${VORN_BENCH_RESTARTS:-}"
if [ -z "$bench" ]; then
    (cd "$project" && cmake --preset release > /dev/null && cmake --build --preset release --target bench_restarts > /dev/null)
    bench="$project/build/release/bench/bench_restarts"
fi
command -v rclone > /dev/null || { echo "bench/restarts needs rclone" >&2; exit 1; }

state="$project/build/bench-restarts"
work=""
server_pid=""
finish() {
    [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2> /dev/null; wait "$server_pid" 2> /dev/null || true; }
    bash "$project/Tests/services/services.sh" stop "$state" > /dev/null 2>&1
    [ -z "$work" ] || rm -rf "$work"
}
bash "$project/Tests/services/services.sh" start "$state" sshd > /dev/null 2>&1 || true
trap finish EXIT
env_file="$state/test-services/services.env"
value() { sed -n "s/^$1=//p" "$env_file" | tail -n 1; }
[ -n "$(value SSHD_PORT)" ] || { echo "the sshd test service did not start" >&2; exit 1; }

# The service gives the account, its password and the host key; the server restarted is another
# sshd of the same set-up on a port of its own, so that the service's stays as the others use it.
user="$(value SSHD_USER)" password="$(value SSHD_PASSWORD)" home="$(value SSHD_HOME)"
service_dir="$(dirname "$(value SSHD_KNOWN_HOSTS)")"
work="$(mktemp -d)"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $service_dir/host_ed25519
PidFile $work/sshd.pid
AuthorizedKeysFile $service_dir/authorized_keys/%u
AllowUsers $user
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
UseDNS no
PrintMotd no
LogLevel VERBOSE
MaxStartups 100:30:200
MaxSessions 50
Subsystem sftp internal-sftp
EOF
known_hosts="$work/known_hosts"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$service_dir/host_ed25519.pub")" > "$known_hosts"
coproc SERVER { exec bash "$project/bench/restarts/server.sh" "$work/sshd_config" "$work/sshd.log" "$period" \
    "$work/restarts" "$$"; }
server_pid="$SERVER_PID"
read -r ready <&"${SERVER[0]}" || true
[ "${ready:-}" = ready ] || { echo "the benchmark's sshd did not start: $(tail -n 5 "$work/sshd.log")" >&2; exit 1; }

source_dir="$home/restarts-source"
rm -rf "$source_dir"
for d in $(seq 1 15); do
    mkdir -p "$source_dir/d$d"
    for i in $(seq 1 100); do head -c 8192 /dev/urandom > "$source_dir/d$d/f$i.bin"; done
done
chown -R "$user:" "$source_dir"
fresh() { rm -rf "${home:?}/$1"; mkdir -p "$home/$1"; chown "$user:" "$home/$1"; }
# Files of the source that are in the target but differ from it (a file that arrived is whole), and
# those missing there.
differing() { diff -rq "$source_dir" "$home/$1" 2> /dev/null | grep -c '^Files .* differ$' || true; }
missing() { diff -rq "$source_dir" "$home/$1" 2> /dev/null | grep -c "^Only in $source_dir" || true; }

export RCLONE_CONFIG="$work/rclone.conf"
printf '[restarting]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = %s\npass = %s\nknown_hosts_file = %s\n' \
    "$port" "$user" "$(rclone obscure "$password")" "$known_hosts" > "$RCLONE_CONFIG"
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

printf 'A mirror of 1,500 files of 8 KiB in 15 folders between two folders of an sshd restarted every %ss\n' "$period"
printf '(password login); the workspace model, then rclone sync (4 transfers) on the same folders.\n'
printf '%-4s %14s %8s %9s %9s %9s %9s | %14s %9s %9s\n' "run" "failed / rows" "preview" \
    "preview" "run" "restarts" "differ" "rclone missing" "time" "restarts"
status=0
worst=0
for run in $(seq 1 "$runs"); do
    fresh restarts-target
    set +e
    result="$(VORN_BENCH_PASSWORD="$password" "$bench" 127.0.0.1 "$port" "$user" "$known_hosts" "$source_dir" \
        "$home/restarts-target" "$server_pid" 2> "$work/messages-$run")"
    set -e
    read -r preview_s preview_failed run_s failed rows <<< "${result:-0 1 0 0 0}"
    sed "s/^/run $run: /" "$work/messages-$run" >&2
    ours_restarts="$(cat "$work/restarts")"
    ours_differ="$(differing restarts-target)"

    fresh restarts-rclone
    kill -USR1 "$server_pid"
    start="$(now)"
    rclone sync --transfers 4 "restarting:$source_dir" "restarting:$home/restarts-rclone" > "$work/rclone-$run.log" 2>&1 || true
    rclone_s="$(since "$start")"
    kill -USR2 "$server_pid"
    rclone_restarts="$(cat "$work/restarts")"
    rclone_missing="$(missing restarts-rclone)"

    printf '%-4s %14s %8s %8.2fs %8.2fs %9s %9s | %14s %8.2fs %9s\n' "$run" "$failed / $rows" \
        "$([ "$preview_failed" = 1 ] && echo failed || echo listed)" "$preview_s" "$run_s" "$ours_restarts" \
        "$ours_differ" "$rclone_missing" "$rclone_s" "$rclone_restarts"
    [ "$failed" -le "$worst" ] || worst="$failed"
    if [ "$preview_failed" = 1 ] || [ "$rows" != 1500 ] || [ "$ours_differ" != 0 ]; then status=1; fi
done
source "$project/bench/support/goals.sh"
goal "mirror over restarts, failed rows of 1,500 (at most 50)" "$worst" 50 1.0
exit "$status"
