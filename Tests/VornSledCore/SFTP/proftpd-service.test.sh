#!/usr/bin/env bash
# The ProFTPD SFTP server of the test services, asked with OpenSSH's own tools: password login
# through an ask-pass program and key login, both against the pinned host key; the login sees its
# home as "/" and writes in its folder, not in the one the host locks; a wrong password is
# refused. It runs no command, and a command asked without input costs nothing: the shared
# connection it was asked on and an sftp session on it stay; the system's own ProFTPD is not running.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service proftpd
host="$(value PROFTPD_HOST)" port="$(value PROFTPD_PORT)" user="$(value PROFTPD_USER)"
known_hosts="$(value PROFTPD_KNOWN_HOSTS)" chroot="$(value PROFTPD_CHROOT)" files="$(value PROFTPD_ROOT)"
locked="$(value PROFTPD_LOCKED)" password="$(value PROFTPD_PASSWORD)" key="$(value PROFTPD_KEY)"

fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
master=""
cleanup() {
    [ -z "$master" ] || ssh -F /dev/null -o ControlPath="$work/c" -O exit "$user@$host" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o ConnectTimeout=10)

[ "$(stat -c '%U' "$chroot")" = "$user" ] || fail "the home $chroot is not the login's"
[ "$(stat -c '%U %a' "$(dirname "$chroot")")" = "root 755" ] || fail "the folder holding the home is not root's alone"
[ "$(getent passwd "$user" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "the login has a shell"
# Only the suite's own daemon runs: the package's system unit, which listens on the FTP port, was never started.
! ss -Htlnp 'sport = :21' | grep -q proftpd || fail "a ProFTPD started by the system is running"

# Password login, no terminal: the home is "/", the folder the login writes to holds the file.
printf '#!/bin/sh\nprintf "%%s\\n" "$VORN_TEST_PASSWORD"\n' > "$work/askpass"
chmod 700 "$work/askpass"
head -c 300000 /dev/urandom > "$work/payload.bin"
printf 'pwd\nput "%s" "%s/round trip.bin"\nget "%s/round trip.bin" "%s"\n' \
    "$work/payload.bin" "$files" "$files" "$work/back.bin" > "$work/batch"
VORN_TEST_PASSWORD="$password" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY= \
    sftp "${common[@]}" -P "$port" -o BatchMode=no -o PubkeyAuthentication=no \
    -o PreferredAuthentications=password -b "$work/batch" "$user@$host" < /dev/null > "$work/sftp.log"
grep -q '^Remote working directory: /$' "$work/sftp.log" || fail "the login does not start in its home as /"
cmp "$work/payload.bin" "$chroot$files/round trip.bin" || fail "the file did not land in the home unchanged"
cmp "$work/payload.bin" "$work/back.bin" || fail "the file came back changed"

# The locked folder refuses a write.
printf 'put "%s" "%s/x.bin"\n' "$work/payload.bin" "$locked" > "$work/locked"
if sftp "${common[@]}" -P "$port" -o IdentitiesOnly=yes -i "$key" -b "$work/locked" "$user@$host" \
    < /dev/null > /dev/null 2>&1; then
    fail "the locked folder took a write"
fi
[ ! -e "$chroot$locked/x.bin" ] || fail "a file was written into the locked folder"

# A wrong password is refused.
if VORN_TEST_PASSWORD="not-$password" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force \
    sftp "${common[@]}" -P "$port" -o BatchMode=no -o PubkeyAuthentication=no \
    -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 -b "$work/batch" "$user@$host" \
    < /dev/null > /dev/null 2>&1; then
    fail "a wrong password was accepted"
fi

# A shared connection with an sftp session on it: a command asked without input is refused, and
# both live on.
ssh "${common[@]}" -p "$port" -o IdentitiesOnly=yes -o BatchMode=yes -i "$key" -o ControlMaster=yes \
    -o ControlPath="$work/c" -o ControlPersist=60 -N -f "$user@$host" < /dev/null
master=1
# The session waits on its standard input (a FIFO held open here) while the command is asked.
mkfifo "$work/requests"
sftp -F /dev/null -o ControlPath="$work/c" -b - "$user@$host" < "$work/requests" > "$work/session.log" 2>&1 &
session=$!
exec {requests}> "$work/requests"
echo 'pwd' >&"$requests"
# Through a shared connection ssh reports the refusal with no word and status 0: only the missing output tells.
ssh -F /dev/null -o ControlPath="$work/c" "$user@$host" "printf ran" < /dev/null > "$work/ran" 2>&1 || true
! grep -q '^ran' "$work/ran" || fail "the server ran a command"
ssh -F /dev/null -o ControlPath="$work/c" -O check "$user@$host" > /dev/null 2>&1 \
    || fail "the refused command cost the shared connection"
printf 'put "%s" "%s/after.bin"\n' "$work/payload.bin" "$files" >&"$requests"
exec {requests}>&-
wait "$session" || fail "the refused command cost the sftp session: $(cat "$work/session.log")"
cmp "$work/payload.bin" "$chroot$files/after.bin" || fail "the session's file did not land after the refused command"
rm -f "$chroot$files/after.bin"
rm -f "$chroot$files/round trip.bin"
echo "proftpd service: ok"
