#!/usr/bin/env bash
# asyncssh's SFTP server of the test services, asked with OpenSSH's own tools: password login, by
# either of the methods it offers, and key login against the pinned host key; the login sees its
# served folder as "/" and its files land there; a wrong password is refused and logged once for
# each attempt; the account's other name takes keyboard-interactive alone; it runs as an account
# of its own, no shell and no command, and a refused command
# costs nothing; and what the program has to live with there: a shared connection opened with a
# session that sends nothing ends with that session, while one opened with no session stays; on the
# account's third name even that one ends with its first session.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service asyncssh
host="$(value ASYNCSSH_HOST)" port="$(value ASYNCSSH_PORT)" user="$(value ASYNCSSH_USER)"
served="$(value ASYNCSSH_SERVED)" root="$(value ASYNCSSH_ROOT)" known_hosts="$(value ASYNCSSH_KNOWN_HOSTS)"
password="$(value ASYNCSSH_PASSWORD)" key="$(value ASYNCSSH_KEY)" log="$(value ASYNCSSH_LOG)"
keyboard_user="$(value ASYNCSSH_KEYBOARD_USER)" once_user="$(value ASYNCSSH_ONCE_USER)"

fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
folder="$root/check-$(basename "$work")"
cleanup() {
    for socket in "$work"/c-*; do
        [ -S "$socket" ] && ssh -F /dev/null -o ControlPath="$socket" -O exit "$user@$host" > /dev/null 2>&1
    done
    true
    rm -rf "$work" "${served:?}$folder"
}
trap cleanup EXIT
common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o ConnectTimeout=10)
printf '#!/bin/sh\nprintf "%%s\\n" "$VORN_TEST_PASSWORD"\n' > "$work/askpass"
chmod 700 "$work/askpass"
# by_password PASSWORD METHOD TOOL ARGS...: sftp or ssh logging in with that password by METHOD.
by_password() {
    local secret="$1" method="$2" tool="$3"; shift 3
    local port_option=-p
    [ "$tool" = sftp ] && port_option=-P
    VORN_TEST_PASSWORD="$secret" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=vorn:0 \
        "$tool" "${common[@]}" "$port_option" "$port" -o BatchMode=no -o PubkeyAuthentication=no \
        -o PreferredAuthentications="$method" -o NumberOfPasswordPrompts=1 "$@" < /dev/null
}
count() { grep -c -F -- "$1" "$log" || true; }

# Its own account, which owns the served folder.
listener="$(ss -Htlnp "sport = :$port" | grep -o 'pid=[0-9]*' | head -n 1 | cut -d= -f2)"
[ -n "$listener" ] || fail "nothing listens on port $port"
[ "$(ps -o user= -p "$listener")" = "$user" ] || fail "the server does not run as $user"
[ "$(stat -c '%U' "$served")" = "$user" ] || fail "the served folder is not the account's"

# Password login by either method: the served folder is "/", the file lands in it and comes back.
head -c 300000 /dev/urandom > "$work/payload.bin"
printf 'pwd\nmkdir "%s"\nput "%s" "%s/round trip.bin"\nget "%s/round trip.bin" "%s"\n' \
    "$folder" "$work/payload.bin" "$folder" "$folder" "$work/back.bin" > "$work/batch"
by_password "$password" password sftp -b "$work/batch" "$user@$host" > "$work/sftp.log" ||
    fail "the password login's batch failed: $(cat "$work/sftp.log")"
grep -q '^Remote working directory: /$' "$work/sftp.log" || fail "the login does not start in its folder as /"
cmp "$work/payload.bin" "$served$folder/round trip.bin" || fail "the file did not land in the served folder"
cmp "$work/payload.bin" "$work/back.bin" || fail "the file came back changed"
printf 'ls -ln "%s"\n' "$folder" > "$work/list"
by_password "$password" keyboard-interactive sftp -b "$work/list" "$user@$host" > /dev/null ||
    fail "the keyboard-interactive login failed"
sftp "${common[@]}" -P "$port" -o BatchMode=yes -i "$key" -b "$work/list" "$user@$host" < /dev/null > /dev/null ||
    fail "the key login failed"
by_password "$password" keyboard-interactive sftp -b "$work/list" "$keyboard_user@$host" > /dev/null ||
    fail "the account's other name did not log in by keyboard-interactive"
if by_password "$password" password sftp -b "$work/list" "$keyboard_user@$host" > /dev/null 2>&1; then
    fail "the account's other name took a password by the password method"
fi

# A wrong password is refused, and each attempt logged: ssh left to its own order tries both methods.
refused="password rejected for user '$user'"
before="$(count "$refused")"
if by_password "not-$password" password,keyboard-interactive sftp -b "$work/list" "$user@$host" > /dev/null 2>&1; then
    fail "a wrong password was accepted"
fi
wait_for_count() {
    for _ in $(seq 100); do
        [ "$(count "$refused")" -ge "$1" ] && break
        sleep 0.1
    done
    [ "$(count "$refused")" -eq "$1" ] || fail "$(( $(count "$refused") - before )) refused attempts logged, not $2"
}
wait_for_count $(( before + 2 )) 2

# No shell, no command; a command refused on a connection opened with no session leaves it open.
ssh "${common[@]}" -p "$port" -o BatchMode=yes -i "$key" -o ControlMaster=yes -o ControlPath="$work/c-none" \
    -o ControlPersist=60 -N -f "$user@$host" < /dev/null
ssh -F /dev/null -o ControlPath="$work/c-none" "$user@$host" 'echo ran' < /dev/null > "$work/ran" 2>&1 || true
! grep -q '^ran' "$work/ran" || fail "the server ran a command"
ssh -F /dev/null -o ControlPath="$work/c-none" "$user@$host" < /dev/null > "$work/ran" 2>&1 || true
ssh -F /dev/null -o ControlPath="$work/c-none" -O check "$user@$host" > /dev/null 2>&1 ||
    fail "a refused command or shell cost the shared connection"
sftp -F /dev/null -o ControlPath="$work/c-none" -b "$work/list" "$user@$host" < /dev/null > /dev/null ||
    fail "sftp did not run on the shared connection opened with no session"

# A shared connection opened with a session that sends nothing ends with that session, after its login.
logins="$(count "user '$user' logged in")"
if ssh "${common[@]}" -p "$port" -o BatchMode=yes -i "$key" -o ControlMaster=auto -o ControlPath="$work/c-session" \
    -o ControlPersist=60 -s "$user@$host" sftp < /dev/null > /dev/null 2>&1; then
    fail "the shared connection's first session ended well"
fi
[ "$(count "user '$user' logged in")" -gt "$logins" ] || fail "the connection did not log in"
! ssh -F /dev/null -o ControlPath="$work/c-session" -O check "$user@$host" > /dev/null 2>&1 ||
    fail "the shared connection outlived its first session"

# The third name: a shared connection opened with no session carries one session, then ends.
by_password "$password" password ssh -o ControlMaster=yes -o ControlPath="$work/c-once" -o ControlPersist=60 \
    -N -f "$once_user@$host" || fail "the account's third name did not log in"
sftp -F /dev/null -o ControlPath="$work/c-once" -b "$work/list" "$once_user@$host" < /dev/null > /dev/null ||
    fail "sftp did not run on the third name's shared connection"
for _ in $(seq 100); do
    ssh -F /dev/null -o ControlPath="$work/c-once" -O check "$once_user@$host" > /dev/null 2>&1 || break
    sleep 0.1
done
! ssh -F /dev/null -o ControlPath="$work/c-once" -O check "$once_user@$host" > /dev/null 2>&1 ||
    fail "the third name's shared connection outlived its first session"
echo "asyncssh service: ok"
