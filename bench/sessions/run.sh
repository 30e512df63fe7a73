#!/usr/bin/env bash
# Logins and time on tinysshd, the small server that carries one session per connection, where every
# login is a key exchange of its own: the workspace model beside OpenSSH `sftp -r` (one batch, one
# connection) and `rclone copy` (4 transfers), each counted in the server's log, on the same data in
# one run. Two cases: a folder of 30 files of 16 KiB copied to the server and back down, and a
# mirror of 200 files of 16 KiB in 40 folders into a server folder that has none of them (the
# model's preview and run, with the first file's landing). The same mirror runs on asyncssh's
# server too, whose sessions end their connections only after a word, for its time beside ours. The
# folder and the mirror run once more behind a relay that refuses every connection past 10 in a
# minute, beside `sftp -r` through the same: how long each takes, how many connections the relay
# refused, and whether a plain sftp gets in right after.
#
#   bench/sessions/run.sh
# Builds the release preset's bench_sessions (VORN_BENCH_SESSIONS names another build of it) and
# needs root (the services make test users).
set -euo pipefail

project="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$project/scripts/setup.sh" --bench
bench="${VORN_BENCH_SESSIONS:-}"
if [ -z "$bench" ]; then
    (cd "$project" && cmake --preset release > /dev/null && cmake --build --preset release --target bench_sessions > /dev/null)
    bench="$project/build/release/bench/bench_sessions"
fi
command -v rclone > /dev/null || { echo "bench/sessions needs rclone" >&2; exit 1; }
# rclone now and then fails a complete copy on tinysshd as it closes ("use of closed network
# connection"): its exit code is not taken, the comparison of the copy with its source is.
peer_rclone() { rclone "$@" || true; }

state="$project/build/bench-sessions"
work=""
bash "$project/Tests/services/services.sh" start "$state" tinysshd asyncssh > /dev/null 2>&1 || true
trap 'bash "$project/Tests/services/services.sh" stop "$state" > /dev/null 2>&1; [ -z "$work" ] || rm -rf "$work"' EXIT
env_file="$state/test-services/services.env"
value() { sed -n "s/^$1=//p" "$env_file" | tail -n 1; }
[ "$(value TINYSSHD_READY)" = 1 ] || { echo "the tinysshd test service did not start" >&2; exit 1; }
[ "$(value ASYNCSSH_READY)" = 1 ] || { echo "asyncssh's test service did not start" >&2; exit 1; }

work="$(mktemp -d)"
chmod 0755 "$work"
mkdir -p "$work/up/folder" "$work/tree"
for i in $(seq 1 30); do head -c 16384 /dev/urandom > "$work/up/folder/f$i.bin"; done
for d in $(seq 1 40); do
    mkdir -p "$work/tree/d$d"
    for i in $(seq 1 5); do head -c 16384 /dev/urandom > "$work/tree/d$d/f$i.bin"; done
done

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# The logins the log of the server under PREFIX tells of, by the mark it writes once for each.
logins() { grep -c -- "$2" "$(value "$1_LOG")" || true; }
tiny_mark='accepted {packet_auth'
async_mark=' logged in from '
declare -A t

host="$(value TINYSSHD_HOST)" port="$(value TINYSSHD_PORT)" user="$(value TINYSSHD_USER)"
key="$(value TINYSSHD_KEY)" known_hosts="$(value TINYSSHD_KNOWN_HOSTS)" home="$(value TINYSSHD_HOME)"
ssh_opts=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o BatchMode=yes -o IdentitiesOnly=yes -i "$key")
fresh() { rm -rf "${home:?}/$1"; mkdir -p "$home/$1"; chown "$user:" "$home/$1"; }
export RCLONE_CONFIG="$work/rclone.conf"
# rclone runs its hash commands beside its SFTP session on the same connection, which tinysshd
# refuses: it is told that the server runs none, and copies unverified (sizes and times alone).
printf '[tiny]\ntype = sftp\nhost = %s\nport = %s\nuser = %s\nkey_file = %s\nknown_hosts_file = %s\n' \
    "$host" "$port" "$user" "$key" "$known_hosts" > "$RCLONE_CONFIG"
printf 'shell_type = none\n' >> "$RCLONE_CONFIG"

# ---- a folder of 30 files up and back down ---------------------------------------------------------
fresh vorn; rm -rf "$work/up/back"; mkdir -p "$work/up/back"
before="$(logins TINYSSHD "$tiny_mark")"
# The model counts the copies' logins itself, from the selection on: the pane's own listing before
# them is left out, as it is for no peer (each of which logs in for its command).
read -r t[vorn_up] t[vorn_down] t[vorn_folder_logins] < <("$bench" folder "$host" "$port" "$user" "$key" "$known_hosts" \
    "$work/up" folder "$home/vorn" "$(value TINYSSHD_LOG)" "$tiny_mark")
t[vorn_folder_all_logins]="$(( $(logins TINYSSHD "$tiny_mark") - before ))"
diff -r "$work/up/folder" "$work/up/back/folder" > /dev/null

fresh sftp; rm -rf "$work/back-sftp"; mkdir -p "$work/back-sftp"
before="$(logins TINYSSHD "$tiny_mark")"
start="$(now)"
printf 'put -r %s %s/\n' "$work/up/folder" "$home/sftp" > "$work/put.batch"
sftp "${ssh_opts[@]}" -P "$port" -b "$work/put.batch" "$user@$host" > /dev/null
t[sftp_up]="$(since "$start")"
start="$(now)"
printf 'get -r %s/folder %s/\n' "$home/sftp" "$work/back-sftp" > "$work/get.batch"
sftp "${ssh_opts[@]}" -P "$port" -b "$work/get.batch" "$user@$host" > /dev/null
t[sftp_down]="$(since "$start")"
t[sftp_folder_logins]="$(( $(logins TINYSSHD "$tiny_mark") - before ))"
diff -r "$work/up/folder" "$work/back-sftp/folder" > /dev/null

fresh rclone; rm -rf "$work/back-rclone"
before="$(logins TINYSSHD "$tiny_mark")"
start="$(now)"
peer_rclone copy --transfers 4 "$work/up/folder" "tiny:$home/rclone/folder"
t[rclone_up]="$(since "$start")"
start="$(now)"
peer_rclone copy --transfers 4 "tiny:$home/rclone/folder" "$work/back-rclone/folder"
t[rclone_down]="$(since "$start")"
t[rclone_folder_logins]="$(( $(logins TINYSSHD "$tiny_mark") - before ))"
diff -r "$work/up/folder" "$work/back-rclone/folder" > /dev/null

# ---- a mirror of 200 files into 40 new folders -----------------------------------------------------
fresh vorn-mirror
read -r t[vorn_first] t[vorn_first_logins] t[vorn_mirror] t[vorn_mirror_logins] < <("$bench" mirror "$host" "$port" \
    "$user" "$key" "$known_hosts" "$work/tree" "$home/vorn-mirror" "$home/vorn-mirror" "$(value TINYSSHD_LOG)" "$tiny_mark")
diff -r "$work/tree" "$home/vorn-mirror" > /dev/null

fresh rclone-mirror
before="$(logins TINYSSHD "$tiny_mark")"
start="$(now)"
# Into an empty folder a copy is the mirror (rclone's sync ends here on a connection tinysshd has closed).
peer_rclone copy --transfers 4 "$work/tree" "tiny:$home/rclone-mirror"
t[rclone_mirror]="$(since "$start")"
t[rclone_mirror_logins]="$(( $(logins TINYSSHD "$tiny_mark") - before ))"
diff -r "$work/tree" "$home/rclone-mirror" > /dev/null

fresh sftp-mirror
before="$(logins TINYSSHD "$tiny_mark")"
start="$(now)"
printf 'put -r %s/. %s/\n' "$work/tree" "$home/sftp-mirror" > "$work/mirror.batch"
sftp "${ssh_opts[@]}" -P "$port" -b "$work/mirror.batch" "$user@$host" > /dev/null
t[sftp_mirror]="$(since "$start")"
t[sftp_mirror_logins]="$(( $(logins TINYSSHD "$tiny_mark") - before ))"
diff -r "$work/tree" "$home/sftp-mirror" > /dev/null

# The same mirror on asyncssh's server, which runs no command (nothing hashes there).
a_host="$(value ASYNCSSH_HOST)" a_port="$(value ASYNCSSH_PORT)" a_user="$(value ASYNCSSH_USER)"
a_root="$(value ASYNCSSH_ROOT)" a_disk="$(value ASYNCSSH_SERVED)$(value ASYNCSSH_ROOT)"
rm -rf "${a_disk:?}/vorn-mirror"; mkdir -p "$a_disk/vorn-mirror"; chown "$a_user:" "$a_disk/vorn-mirror" 2> /dev/null || true
read -r t[async_first] t[async_first_logins] t[async_mirror] t[async_mirror_logins] < <("$bench" mirror "$a_host" \
    "$a_port" "$a_user" "$(value ASYNCSSH_KEY)" "$(value ASYNCSSH_KNOWN_HOSTS)" "$work/tree" "$a_root/vorn-mirror" \
    "$a_disk/vorn-mirror" "$(value ASYNCSSH_LOG)" "$async_mark")
diff -r "$work/tree" "$a_disk/vorn-mirror" > /dev/null

# ---- the same behind a limit of 10 new connections a minute ----------------------------------------
# A relay of the bench's own in front of tinysshd refuses every connection made once 10 were made in
# the last minute (refused ones counted), as a firewall's rate limit does: each case gets a fresh one,
# and a plain sftp right after tells whether the user would be shut out.
relay_pid=""
relay_port=""
start_relay() {
    relay_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    : > "$work/relay.counts"
    python3 "$project/bench/sessions/limited-relay.py" "$relay_port" "$host" "$port" 10 60 "$work/relay.counts" \
        > "$work/relay.out" 2>&1 &
    relay_pid=$!
    until grep -q ready "$work/relay.out" 2> /dev/null; do sleep 0.1; done
    printf '[127.0.0.1]:%s %s\n' "$relay_port" "$(head -n 1 "$known_hosts" | cut -d' ' -f2-)" > "$work/relay_known_hosts"
}
stop_relay() { kill "$relay_pid" 2> /dev/null || true; wait "$relay_pid" 2> /dev/null || true; }
refused() { awk '{ print $2 + 0 }' "$work/relay.counts"; }
# Whether a plain sftp gets in through the relay: "yes" or "no".
plain_sftp() {
    sftp -F /dev/null -o UserKnownHostsFile="$work/relay_known_hosts" -o BatchMode=yes -o IdentitiesOnly=yes -i "$key" \
        -P "$relay_port" -b /dev/null "$user@127.0.0.1" > /dev/null 2>&1 && echo yes || echo no
}
relay_ssh_opts=(-F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -i "$key")

fresh vorn-limited; rm -rf "$work/up/back"; mkdir -p "$work/up/back"
start_relay
start="$(now)"
"$bench" folder 127.0.0.1 "$relay_port" "$user" "$key" "$work/relay_known_hosts" "$work/up" folder \
    "$home/vorn-limited" "$(value TINYSSHD_LOG)" "$tiny_mark" > /dev/null || true
t[limited_vorn_folder]="$(since "$start")"
t[limited_vorn_folder_refused]="$(refused)"
t[limited_vorn_folder_after]="$(plain_sftp)"
stop_relay
fresh sftp-limited; rm -rf "$work/back-sftp-limited"; mkdir -p "$work/back-sftp-limited"
start_relay
start="$(now)"
printf 'put -r %s %s/\n' "$work/up/folder" "$home/sftp-limited" > "$work/put-limited.batch"
printf 'get -r %s/folder %s/\n' "$home/sftp-limited" "$work/back-sftp-limited" > "$work/get-limited.batch"
sftp "${relay_ssh_opts[@]}" -o UserKnownHostsFile="$work/relay_known_hosts" -P "$relay_port" -b "$work/put-limited.batch" \
    "$user@127.0.0.1" > /dev/null
sftp "${relay_ssh_opts[@]}" -o UserKnownHostsFile="$work/relay_known_hosts" -P "$relay_port" -b "$work/get-limited.batch" \
    "$user@127.0.0.1" > /dev/null
t[limited_sftp_folder]="$(since "$start")"
stop_relay

fresh vorn-mirror-limited
start_relay
start="$(now)"
"$bench" mirror 127.0.0.1 "$relay_port" "$user" "$key" "$work/relay_known_hosts" "$work/tree" \
    "$home/vorn-mirror-limited" "$home/vorn-mirror-limited" "$(value TINYSSHD_LOG)" "$tiny_mark" > /dev/null || true
t[limited_vorn_mirror]="$(since "$start")"
t[limited_vorn_mirror_refused]="$(refused)"
t[limited_vorn_mirror_after]="$(plain_sftp)"
t[limited_vorn_mirror_whole]="$(diff -r "$work/tree" "$home/vorn-mirror-limited" > /dev/null 2>&1 && echo yes || echo no)"
stop_relay
fresh sftp-mirror-limited
start_relay
start="$(now)"
printf 'put -r %s/. %s/\n' "$work/tree" "$home/sftp-mirror-limited" > "$work/mirror-limited.batch"
sftp "${relay_ssh_opts[@]}" -o UserKnownHostsFile="$work/relay_known_hosts" -P "$relay_port" \
    -b "$work/mirror-limited.batch" "$user@127.0.0.1" > /dev/null
t[limited_sftp_mirror]="$(since "$start")"
stop_relay

source "$project/bench/support/goals.sh"
echo "On tinysshd (one session per connection, a key exchange for each login), once each on the same data:"
echo "the workspace model (4 workers, verified by the server's digests), one OpenSSH sftp batch (put -r,"
echo "get -r), rclone copy with 4 transfers (unverified: tinysshd refuses its hash commands);"
echo "logins as the server's log counts them."
printf '%-40s %9s %9s %9s %8s %8s %8s\n' "case" "vornsled" "sftp" "rclone" "logins" "sftp" "rclone"
printf '%-40s %8.2fs %8.2fs %8.2fs %8s %8s %8s\n' "30 x 16 KiB folder up" "${t[vorn_up]}" "${t[sftp_up]}" \
    "${t[rclone_up]}" "" "" ""
printf '%-40s %8.2fs %8.2fs %8.2fs %8s %8s %8s\n' "30 x 16 KiB folder down" "${t[vorn_down]}" "${t[sftp_down]}" \
    "${t[rclone_down]}" "${t[vorn_folder_logins]}" "${t[sftp_folder_logins]}" "${t[rclone_folder_logins]}"
printf '%-40s %38s %8s\n' "  with the pane's own listing" "" "${t[vorn_folder_all_logins]}"
printf '%-40s %8.2fs %9s %9s %8s\n' "200 files, 40 new folders: first file" "${t[vorn_first]}" "" "" \
    "${t[vorn_first_logins]}"
printf '%-40s %8.2fs %8.2fs %8.2fs %8s %8s %8s\n' "200 files, 40 new folders: mirror" "${t[vorn_mirror]}" \
    "${t[sftp_mirror]}" "${t[rclone_mirror]}" "${t[vorn_mirror_logins]}" "${t[sftp_mirror_logins]}" \
    "${t[rclone_mirror_logins]}"
printf '%-40s %8.2fs (first file %.2fs) on asyncssh, %s logins\n' "200 files, 40 new folders: mirror" \
    "${t[async_mirror]}" "${t[async_first]}" "${t[async_mirror_logins]}"
folder_time="$(awk -v a="${t[vorn_up]}" -v b="${t[vorn_down]}" 'BEGIN { printf "%.3f", a + b }')"
rclone_folder_time="$(awk -v a="${t[rclone_up]}" -v b="${t[rclone_down]}" 'BEGIN { printf "%.3f", a + b }')"
goal "folder up and down, logins (at most 10)" "${t[vorn_folder_logins]}" 10 1.0
goal "folder up and down, logins / rclone's" "${t[vorn_folder_logins]}" "${t[rclone_folder_logins]}" 2.5
goal "folder up and down, time / rclone's" "$folder_time" "$rclone_folder_time" 2.0
goal "mirror, logins to the first file (at most 45)" "${t[vorn_first_logins]}" 45 1.0
goal "mirror, first file / asyncssh's" "${t[vorn_first]}" "${t[async_first]}" 3.0
goal "mirror, time / rclone's" "${t[vorn_mirror]}" "${t[rclone_mirror]}" 2.0
echo
echo "Behind a relay that refuses every connection past 10 in a minute (refused ones counted), on tinysshd:"
printf '%-40s %9s %9s %9s %14s\n' "case" "vornsled" "sftp" "refused" "sftp after"
printf '%-40s %8.2fs %8.2fs %9s %14s\n' "30 x 16 KiB folder up and down" "${t[limited_vorn_folder]}" \
    "${t[limited_sftp_folder]}" "${t[limited_vorn_folder_refused]}" "${t[limited_vorn_folder_after]}"
printf '%-40s %8.2fs %8.2fs %9s %14s (whole: %s)\n' "200 files, 40 new folders: mirror" "${t[limited_vorn_mirror]}" \
    "${t[limited_sftp_mirror]}" "${t[limited_vorn_mirror_refused]}" "${t[limited_vorn_mirror_after]}" \
    "${t[limited_vorn_mirror_whole]}"
# Within 10 times sftp's time plus 20 s: the time over (10 x sftp + 20).
goal "limited folder, time / (10 x sftp + 20 s)" "${t[limited_vorn_folder]}" \
    "$(awk -v s="${t[limited_sftp_folder]}" 'BEGIN { printf "%.3f", 10 * s + 20 }')" 1.0
goal "limited mirror, time / (10 x sftp + 20 s)" "${t[limited_vorn_mirror]}" \
    "$(awk -v s="${t[limited_sftp_mirror]}" 'BEGIN { printf "%.3f", 10 * s + 20 }')" 1.0
goal "limited folder, refused connections (none)" "${t[limited_vorn_folder_refused]}" 1 0.0
goal "limited mirror, refused connections (none)" "${t[limited_vorn_mirror_refused]}" 1 0.0
