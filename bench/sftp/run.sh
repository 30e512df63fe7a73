#!/usr/bin/env bash
# Upload and download through the transfer engine with the SFTP provider (4 workers, SHA-256
# verified where the server can hash) beside OpenSSH sftp batch put/get and rclone copy, on the
# same data against the loopback sshd and ProFTPD's SFTP server of the test services, in one run;
# prints times and ratios. A folder of 30 files goes up and down with the engine on asyncssh's
# server too, whose connections end with their first session unless opened without one, and is
# measured beside the same folder on sshd.
#
#   bench/sftp/run.sh [--quick|--full]   default: one 256 MiB file and 100 files of 300 KiB
#                                        --quick: one 32 MiB file and 100 files of 300 KiB
#                                        --full:  one 1 GiB file and 500 files of 300 KiB
# Builds the release preset's bench_sftp (VORN_BENCH_SFTP names another build of it) and needs root
# (the services make test users).
set -euo pipefail

project="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# What it is measured beside, and the sshd it runs against, are installed first, as for the tests.
bash "$project/scripts/setup.sh" --bench
bench="${VORN_BENCH_SFTP:-}"
if [ -z "$bench" ]; then
    (cd "$project" && cmake --preset release > /dev/null && cmake --build --preset release --target bench_sftp > /dev/null)
    bench="$project/build/release/bench/bench_sftp"
fi

big_mib=256 small_count=100 small_kib=300
case "${1:-}" in
    "") ;;
    --quick) big_mib=32 ;;
    --full) big_mib=1024 small_count=500 ;;
    *) echo "usage: $0 [--quick|--full]" >&2; exit 2 ;;
esac
workers=4

state="$project/build/bench-sftp"
work=""
bash "$project/Tests/services/services.sh" start "$state" sshd proftpd asyncssh > /dev/null 2>&1 || true
trap 'bash "$project/Tests/services/services.sh" stop "$state" > /dev/null 2>&1; [ -z "$work" ] || rm -rf "$work"' EXIT
env_file="$state/test-services/services.env"
value() { sed -n "s/^$1=//p" "$env_file" | tail -n 1; }
[ "$(value SSHD_READY)" = 1 ] || { echo "the sshd test service did not start" >&2; exit 1; }
[ "$(value PROFTPD_READY)" = 1 ] || { echo "the ProFTPD test service did not start" >&2; exit 1; }
[ "$(value ASYNCSSH_READY)" = 1 ] || { echo "asyncssh's test service did not start" >&2; exit 1; }

work="$(mktemp -d)"
mkdir -p "$work/one" "$work/many"
head -c "$(( big_mib * 1048576 ))" /dev/urandom > "$work/one/big.bin"
for i in $(seq 1 "$small_count"); do head -c "$(( small_kib * 1024 ))" /dev/urandom > "$work/many/f$i.bin"; done
folder_count=30
mkdir -p "$work/folder"
for i in $(seq 1 "$folder_count"); do cp "$work/many/f$i.bin" "$work/folder/"; done

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
declare -A t

# measure SERVER PREFIX HOME DISK VERIFIED: each tool up and down on the server whose values the env
# file holds under PREFIX; HOME is the folder the login writes to as it names it, DISK the same
# folder on this disk; VERIFIED says whether the server can hash (our engine then must verify).
measure() {
    local server="$1" prefix="$2" home="$3" disk="$4" verified="$5"
    local host port user key known_hosts
    host="$(value "${prefix}_HOST")" port="$(value "${prefix}_PORT")" user="$(value "${prefix}_USER")"
    key="$(value "${prefix}_KEY")" known_hosts="$(value "${prefix}_KNOWN_HOSTS")"
    local ssh_opts=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o BatchMode=yes -o IdentitiesOnly=yes -i "$key")
    export RCLONE_CONFIG="$work/rclone-$server.conf"
    # rclone is told what the server runs: OpenSSH's login has a shell and its hash tools, ProFTPD runs nothing.
    printf '[loop]\ntype = sftp\nhost = %s\nport = %s\nuser = %s\nkey_file = %s\nknown_hosts_file = %s\n' \
        "$host" "$port" "$user" "$key" "$known_hosts" > "$RCLONE_CONFIG"
    if [ "$verified" = verified ]; then
        printf 'shell_type = unix\nmd5sum_command = md5sum\nsha1sum_command = sha1sum\n' >> "$RCLONE_CONFIG"
    else
        printf 'shell_type = none\n' >> "$RCLONE_CONFIG"
    fi
    fresh() { rm -rf "${disk:?}/$1"; mkdir -p "$disk/$1"; chown "$user:" "$disk/$1"; }
    local set start
    for set in one many; do
        # Ours: upload with the engine, then download into an empty folder.
        fresh "vorn-$set"
        t[${server}_vorn_up_$set]="$("$bench" upload "$host" "$port" "$user" "$key" "$known_hosts" "$work/$set" "$home/vorn-$set" "$workers" "$verified")"
        rm -rf "$work/back-vorn-$set"; mkdir -p "$work/back-vorn-$set"
        t[${server}_vorn_down_$set]="$("$bench" download "$host" "$port" "$user" "$key" "$known_hosts" "$work/back-vorn-$set" "$home/vorn-$set" "$workers" "$verified")"
        diff -r "$work/$set" "$work/back-vorn-$set" > /dev/null

        # OpenSSH sftp: one batch, one connection, files one after another.
        fresh "sftp-$set"
        start="$(now)"
        printf 'put %s/* %s/\n' "$work/$set" "$home/sftp-$set" > "$work/put.batch"
        sftp "${ssh_opts[@]}" -P "$port" -b "$work/put.batch" "$user@$host" > /dev/null
        t[${server}_sftp_up_$set]="$(since "$start")"
        rm -rf "$work/back-sftp-$set"; mkdir -p "$work/back-sftp-$set"
        start="$(now)"
        printf 'get %s/* %s/\n' "$home/sftp-$set" "$work/back-sftp-$set" > "$work/get.batch"
        sftp "${ssh_opts[@]}" -P "$port" -b "$work/get.batch" "$user@$host" > /dev/null
        t[${server}_sftp_down_$set]="$(since "$start")"
        diff -r "$work/$set" "$work/back-sftp-$set" > /dev/null

        # rclone copy with as many transfers; where the server hashes, it checks each file as it goes.
        fresh "rclone-$set"
        start="$(now)"
        rclone copy --transfers "$workers" "$work/$set" "loop:$home/rclone-$set"
        t[${server}_rclone_up_$set]="$(since "$start")"
        rm -rf "$work/back-rclone-$set"
        start="$(now)"
        rclone copy --transfers "$workers" "loop:$home/rclone-$set" "$work/back-rclone-$set"
        t[${server}_rclone_down_$set]="$(since "$start")"
        diff -r "$work/$set" "$work/back-rclone-$set" > /dev/null
        rm -rf "${disk:?}/vorn-$set" "${disk:?}/sftp-$set" "${disk:?}/rclone-$set"
    done
}

# folder_copy SERVER PREFIX HOME DISK VERIFIED: our engine alone, the folder of $folder_count files up
# and back down, as measure's arguments.
folder_copy() {
    local server="$1" prefix="$2" home="$3" disk="$4" verified="$5"
    local host port user key known_hosts
    host="$(value "${prefix}_HOST")" port="$(value "${prefix}_PORT")" user="$(value "${prefix}_USER")"
    key="$(value "${prefix}_KEY")" known_hosts="$(value "${prefix}_KNOWN_HOSTS")"
    rm -rf "${disk:?}/vorn-folder"; mkdir -p "$disk/vorn-folder"; chown "$user:" "$disk/vorn-folder"
    t[${server}_folder_up]="$("$bench" upload "$host" "$port" "$user" "$key" "$known_hosts" "$work/folder" "$home/vorn-folder" "$workers" "$verified")"
    rm -rf "$work/back-folder"; mkdir -p "$work/back-folder"
    t[${server}_folder_down]="$("$bench" download "$host" "$port" "$user" "$key" "$known_hosts" "$work/back-folder" "$home/vorn-folder" "$workers" "$verified")"
    diff -r "$work/folder" "$work/back-folder" > /dev/null
    rm -rf "${disk:?}/vorn-folder"
}

measure sshd SSHD "$(value SSHD_HOME)" "$(value SSHD_HOME)" verified
proftpd_home="$(value PROFTPD_ROOT)"
measure proftpd PROFTPD "$proftpd_home" "$(value PROFTPD_CHROOT)$proftpd_home" unverified
folder_copy sshd SSHD "$(value SSHD_HOME)" "$(value SSHD_HOME)" verified
# asyncssh's server runs no command, so nothing hashes there.
folder_copy asyncssh ASYNCSSH "$(value ASYNCSSH_ROOT)" "$(value ASYNCSSH_SERVED)$(value ASYNCSSH_ROOT)" unverified

source "$project/bench/support/goals.sh"
echo "Each tool runs once on the same data against each loopback server: our engine ($workers workers; SHA-256"
echo "verified by the server where it can hash), one OpenSSH sftp batch on one connection, rclone copy with"
echo "$workers transfers; wall time of each command. ProFTPD's SFTP server runs no command, so nothing hashes there."
printf '%-42s %9s %9s %9s %12s %14s\n' "data ($workers workers)" "vornsled" "sftp" "rclone" "vs sftp" "vs rclone"
for server in sshd proftpd; do
    for set in one many; do
        label="1 x ${big_mib} MiB"
        [ "$set" = many ] && label="$small_count x ${small_kib} KiB"
        for dir in up down; do
            v="${t[${server}_vorn_${dir}_$set]}" s="${t[${server}_sftp_${dir}_$set]}" r="${t[${server}_rclone_${dir}_$set]}"
            printf '%-42s %8.2fs %8.2fs %8.2fs %11sx %13sx\n' "$server: $label $dir" "$v" "$s" "$r" \
                "$(ratio "$v" "$s")" "$(ratio "$v" "$r")"
        done
    done
done
echo "(ratios are our time over theirs: below 1 is faster)"
for dir in up down; do
    printf '%-42s %8.2fs on asyncssh, %8.2fs on sshd\n' "$folder_count x ${small_kib} KiB $dir" \
        "${t[asyncssh_folder_$dir]}" "${t[sshd_folder_$dir]}"
done
many="$small_count x ${small_kib} KiB"
for server in sshd proftpd; do
    for dir in up down; do
        goal "$server: $many $dir, vornsled / rclone" "${t[${server}_vorn_${dir}_many]}" "${t[${server}_rclone_${dir}_many]}" 1.0
        goal "$server: $many $dir, vornsled / sftp batch" "${t[${server}_vorn_${dir}_many]}" "${t[${server}_sftp_${dir}_many]}" 1.5
    done
    for dir in up down; do
        goal "$server: 1 x ${big_mib} MiB $dir, vornsled / rclone" "${t[${server}_vorn_${dir}_one]}" "${t[${server}_rclone_${dir}_one]}" 1.3
        goal "$server: 1 x ${big_mib} MiB $dir, vornsled / sftp batch" "${t[${server}_vorn_${dir}_one]}" "${t[${server}_sftp_${dir}_one]}" 1.3
    done
done
for dir in up down; do
    goal "$folder_count x ${small_kib} KiB $dir, asyncssh / sshd" "${t[asyncssh_folder_$dir]}" "${t[sshd_folder_$dir]}" 2.0
done
