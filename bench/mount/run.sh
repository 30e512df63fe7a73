#!/usr/bin/env bash
# A verified copy of one large file from this disk into mounted folders, through the transfer
# engine, beside `cp` followed by `sha256sum` of the source and the copy, in one run: into sshfs of
# the test services' sshd, into `rclone mount --vfs-cache-mode full` of a folder of this disk, and
# from this disk to this disk. Prints times and ratios.
#
#   bench/mount/run.sh [--size MIB] [--rounds N]   default: 512 MiB, 3 rounds
#
# Each contestant runs --rounds times, the two taking turns, and the best time of each counts: the
# machine may be busy with other work, and the best run is the least disturbed. Builds the release
# preset's bench_mount (VORN_BENCH_MOUNT names another build of it) and needs root (the services
# make test users, and FUSE mounts).
set -euo pipefail

project="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$project/bench/support/goals.sh"
bash "$project/scripts/setup.sh" --bench
bench="${VORN_BENCH_MOUNT:-}"
if [ -z "$bench" ]; then
    (cd "$project" && cmake --preset release > /dev/null && cmake --build --preset release --target bench_mount > /dev/null)
    bench="$project/build/release/bench/bench_mount"
fi

size_mib=512 rounds=3
while [ "$#" -gt 0 ]; do
    case "$1" in
        --size) size_mib="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        *) echo "usage: $0 [--size MIB] [--rounds N]" >&2; exit 2 ;;
    esac
done

state="$project/build/bench-mount"
work="" rclone_pid="" sshfs_pid=""
cleanup() {
    [ -z "$work" ] || {
        fusermount -u "$work/sshfs" 2> /dev/null || true
        fusermount -u "$work/rclone" 2> /dev/null || true
    }
    [ -z "$sshfs_pid" ] || wait "$sshfs_pid" 2> /dev/null || true
    [ -z "$rclone_pid" ] || wait "$rclone_pid" 2> /dev/null || true
    bash "$project/Tests/services/services.sh" stop "$state" > /dev/null 2>&1
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
bash "$project/Tests/services/services.sh" start "$state" sshd > /dev/null 2>&1 || true
env_file="$state/test-services/services.env"
value() { sed -n "s/^$1=//p" "$env_file" | tail -n 1; }
[ "$(value SSHD_READY)" = 1 ] || { echo "the sshd test service did not start" >&2; exit 1; }

work="$(mktemp -d)"
chmod 0755 "$work"
mkdir -p "$work/src" "$work/sshfs" "$work/rclone" "$work/rclone-store" "$work/rclone-cache" "$work/local"
head -c "$(( size_mib * 1048576 ))" /dev/urandom > "$work/src/big.bin"

# sshfs of the sshd login, into a fresh folder of its home; rclone's mount of a folder of this disk
# with its full cache, as users mount cloud storage.
user="$(value SSHD_USER)" home="$(value SSHD_HOME)"
mkdir -p "$home/bench-mount"
chown "$user:" "$home/bench-mount"
sshfs -f -p "$(value SSHD_PORT)" \
    -o "IdentityFile=$(value SSHD_KEY),IdentitiesOnly=yes,UserKnownHostsFile=$(value SSHD_KNOWN_HOSTS),StrictHostKeyChecking=yes,BatchMode=yes" \
    "$user@$(value SSHD_HOST):$home/bench-mount" "$work/sshfs" > "$work/sshfs.log" 2>&1 &
sshfs_pid=$!
rclone mount "$work/rclone-store" "$work/rclone" --config /dev/null --vfs-cache-mode full \
    --cache-dir "$work/rclone-cache" --log-file "$work/rclone.log" > /dev/null 2>&1 &
rclone_pid=$!
for mount in sshfs rclone; do
    for _ in $(seq 300); do mountpoint -q "$work/$mount" && break; sleep 0.1; done
    mountpoint -q "$work/$mount" || { echo "$mount did not mount" >&2; exit 1; }
done

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }

# measure LABEL FOLDER: the best of each contestant into FOLDER, the copy removed after each run.
declare -A t
measure() {
    local label="$1" folder="$2" round start ours peer
    for round in $(seq "$rounds"); do
        ours="$("$bench" "$work/src/big.bin" "$folder")"
        rm -f "$folder/big.bin"
        t[${label}_vorn]="$(best "${t[${label}_vorn]:-}" "$ours")"
        start="$(now)"
        cp "$work/src/big.bin" "$folder/big.bin"
        sha256sum "$work/src/big.bin" "$folder/big.bin" | awk '{ print $1 }' | uniq | wc -l | grep -qx 1 ||
            { echo "cp + sha256sum: the copy into $folder differs" >&2; exit 1; }
        peer="$(since "$start")"
        rm -f "$folder/big.bin"
        t[${label}_peer]="$(best "${t[${label}_peer]:-}" "$peer")"
    done
    printf '%-28s ours %8ss   cp + sha256sum %8ss\n' "$label" "${t[${label}_vorn]}" "${t[${label}_peer]}"
}

echo "One file of $size_mib MiB from this disk, verified; best of $rounds"
measure sshfs "$work/sshfs"
measure rclone-full "$work/rclone"
measure local "$work/local"
echo
goal "into sshfs vs cp + sha256sum" "${t[sshfs_vorn]}" "${t[sshfs_peer]}" 1.15
goal "into rclone mount (full) vs cp + sha256sum" "${t[rclone-full_vorn]}" "${t[rclone-full_peer]}" 1.15
goal "this disk vs cp + sha256sum" "${t[local_vorn]}" "${t[local_peer]}" 1.0
