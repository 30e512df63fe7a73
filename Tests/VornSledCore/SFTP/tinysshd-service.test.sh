#!/usr/bin/env bash
# tinysshd of the test services, asked with OpenSSH's own tools: key login against the pinned host
# key, a command run by the account's shell in its home, and an sftp batch that puts a file into
# the home and gets it back unchanged; another key, an unknown account and any password are
# refused, each such connection logged as ending before a login; and what the program has to live
# with there: one session per connection, a second one on a shared connection refused, and the
# connection ending with its one session.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service tinysshd
host="$(value TINYSSHD_HOST)" port="$(value TINYSSHD_PORT)" user="$(value TINYSSHD_USER)"
home="$(value TINYSSHD_HOME)" key="$(value TINYSSHD_KEY)" known_hosts="$(value TINYSSHD_KNOWN_HOSTS)"
log="$(value TINYSSHD_LOG)"

fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
folder="$home/check-$(basename "$work")"
cleanup() {
    exec 9>&- 2> /dev/null || true
    [ -S "$work/c" ] && ssh -F /dev/null -o ControlPath="$work/c" -O exit "$user@$host" > /dev/null 2>&1
    rm -rf "$work" "$folder"
}
trap cleanup EXIT
common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o BatchMode=yes -o ConnectTimeout=10)

# The account's home and every folder above it are closed to others' writes, or tinysshd refuses it.
[ "$(stat -c '%U' "$home")" = "$user" ] || fail "the home $home is not the account's"
above="$home"
while [ "$above" != / ]; do
    [ $(( 0$(stat -c '%a' "$above") & 022 )) -eq 0 ] || fail "$above is open to others' writes"
    above="$(dirname "$above")"
done

# Key login, against the pinned host key only: a command runs by the account's shell, in its home.
said="$(ssh "${common[@]}" -p "$port" -i "$key" "$user@$host" 'printf "%s %s" "$(id -un)" "$PWD"' < /dev/null)"
[ "$said" = "$user $home" ] || fail "the login ran its command as '$said', expected '$user $home'"
refuses_unpinned_host_key "$host" "$port" "$user" "$key" "$work" || fail "a server whose host key is not pinned was accepted"

# sftp batch round trip through OpenSSH's sftp-server: put into the home, list, get back.
head -c 300000 /dev/urandom > "$work/payload.bin"
printf 'mkdir "%s"\nput "%s" "%s/round trip.bin"\nls -ln "%s"\nget "%s/round trip.bin" "%s"\n' \
    "$folder" "$work/payload.bin" "$folder" "$folder" "$folder" "$work/back.bin" > "$work/batch"
sftp "${common[@]}" -P "$port" -i "$key" -b "$work/batch" "$user@$host" < /dev/null > "$work/sftp.log" ||
    fail "the sftp batch failed: $(cat "$work/sftp.log")"
cmp "$work/payload.bin" "$folder/round trip.bin" || fail "the file did not land in the home unchanged"
cmp "$work/payload.bin" "$work/back.bin" || fail "the file came back changed"
[ "$(stat -c %U "$folder/round trip.bin")" = "$user" ] || fail "the uploaded file does not belong to $user"

# Refused: a key the account does not hold, an account that does not exist, and any password (it
# offers no method but public keys). Each is a connection of its own that ends before a login. They
# come from a loopback address of their own, so that other tests' connections are not counted.
address="127.84.$(( RANDOM % 256 )).$(( 1 + RANDOM % 254 ))"
refused=("${common[@]}" -p "$port" -o BindAddress="$address")
refusal="$(ssh "${refused[@]}" -i "$work/other" "$user@$host" true < /dev/null 2>&1)" &&
    fail "a key the account does not hold logged in"
[[ "$refusal" == *"Permission denied (publickey)."* ]] || fail "another key was refused with '$refusal'"
ssh "${refused[@]}" -i "$key" "vornnobody-$(basename "$work")@$host" true < /dev/null 2> /dev/null &&
    fail "an account that does not exist logged in"
printf '#!/bin/sh\necho not-a-password\n' > "$work/askpass"
chmod 700 "$work/askpass"
refusal="$(SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=vorn:0 \
    ssh "${refused[@]}" -o BatchMode=no -o PubkeyAuthentication=no \
    -o PreferredAuthentications=password,keyboard-interactive "$user@$host" true < /dev/null 2>&1)" &&
    fail "a password logged in"
[[ "$refusal" == *"Permission denied (publickey)."* ]] || fail "a password was refused with '$refusal'"
# Each tinysshd names its connection on every line; a refused one ends with a fatal line, which
# tcpserver's child writes before it exits, after ssh has gone.
sessions="$(grep -F ": info: connection from $address:" "$log" | cut -d' ' -f2 | tr -d :)"
[ "$(printf '%s\n' "$sessions" | grep -c .)" -eq 3 ] || fail "not three connections logged for three refused logins: $sessions"
for session in $sessions; do
    for _ in $(seq 100); do
        grep -q "^tinysshd: $session: fatal: " "$log" && break
        sleep 0.1
    done
    grep -q "^tinysshd: $session: fatal: " "$log" || fail "the refused connection $session did not end in the log"
    ! grep -q "^tinysshd: $session: info: auth: .* accepted " "$log" || fail "the refused connection $session logged in"
done

# One session per connection: on a shared connection whose first session is still running a second
# one is refused, and the connection ends with its one session.
mkfifo "$work/input"
ssh "${common[@]}" -p "$port" -i "$key" -o ControlMaster=yes -o ControlPath="$work/c" \
    "$user@$host" 'read line; echo "first: $line"' < "$work/input" > "$work/first" 2>&1 &
first=$!
exec 9> "$work/input"
for _ in $(seq 100); do
    ssh -F /dev/null -o ControlPath="$work/c" -O check "$user@$host" > /dev/null 2>&1 && break
    sleep 0.1
done
ssh -F /dev/null -o ControlPath="$work/c" -O check "$user@$host" > /dev/null 2>&1 || fail "the shared connection did not open"
refusal="$(ssh -F /dev/null -o ControlPath="$work/c" -o ControlMaster=no -p 1 "$user@$host" 'echo second' < /dev/null 2>&1)" &&
    fail "a second session ran on the shared connection: $refusal"
[[ "$refusal" == *"Session open refused by peer"* ]] || fail "the second session was refused with '$refusal'"
echo done >&9
exec 9>&-
wait "$first" || fail "the first session failed: $(cat "$work/first")"
grep -q '^first: done$' "$work/first" || fail "the first session said '$(cat "$work/first")'"
! ssh -F /dev/null -o ControlPath="$work/c" -O check "$user@$host" > /dev/null 2>&1 ||
    fail "the shared connection outlived its one session"
echo "tinysshd service: ok"
