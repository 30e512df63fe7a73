#!/usr/bin/env bash
# rclone's SFTP server of the test services: password and key login against the pinned host key, a
# file round trip through the served folder, no shell; and what the SFTP tests on it rely on: it
# refuses neither a plain rename onto an existing name nor a new folder whose name exists, and
# answers yes to a link it never makes.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service rclone
host="$(value RCLONE_HOST)" port="$(value RCLONE_PORT)" user="$(value RCLONE_USER)"
served="$(value RCLONE_SERVED)" root="$(value RCLONE_ROOT)" known_hosts="$(value RCLONE_KNOWN_HOSTS)"

fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
folder="$root/check-$(basename "$work")"
trap 'rm -rf "$work" "${served:?}$folder"' EXIT
common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o ConnectTimeout=10 -P "$port")
printf '#!/bin/sh\nprintf "%%s\\n" "$VORN_TEST_PASSWORD"\n' > "$work/askpass"
chmod 700 "$work/askpass"
# by_password PASSWORD BATCH: an sftp batch with that password from an ask-pass program.
by_password() {
    VORN_TEST_PASSWORD="$1" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY= \
        sftp "${common[@]}" -o BatchMode=no -o PubkeyAuthentication=no -o PreferredAuthentications=password \
        -o NumberOfPasswordPrompts=1 -b "$2" "$user@$host" < /dev/null
}

head -c 300000 /dev/urandom > "$work/payload.bin"
echo "keep" > "$work/keep.txt"
echo "clash" > "$work/clash.txt"
cat > "$work/batch" <<BATCH
mkdir "$folder"
put "$work/payload.bin" "$folder/round trip.bin"
get "$folder/round trip.bin" "$work/back.bin"
put "$work/keep.txt" "$folder/keep.txt"
put "$work/clash.txt" "$folder/clash.txt"
ln "$folder/keep.txt" "$folder/linked.txt"
rename -l "$folder/clash.txt" "$folder/keep.txt"
mkdir "$folder"
BATCH
by_password "$(value RCLONE_PASSWORD)" "$work/batch" > "$work/sftp.log" || fail "the batch failed: $(cat "$work/sftp.log")"
cmp "$work/payload.bin" "$work/back.bin" || fail "the file came back changed"
cmp "$work/payload.bin" "$served$folder/round trip.bin" || fail "the file did not land in the served folder"
[ "$(cat "$served$folder/keep.txt")" = clash ] || fail "the plain rename onto an existing name was refused"
[ ! -e "$served$folder/linked.txt" ] || fail "the link was made"

if by_password "not-$(value RCLONE_PASSWORD)" "$work/batch" > /dev/null 2>&1; then
    fail "a wrong password was accepted"
fi
printf 'ls -ln "%s"\n' "$folder" > "$work/list"
sftp "${common[@]}" -o BatchMode=yes -i "$(value RCLONE_KEY)" -b "$work/list" "$user@$host" < /dev/null > /dev/null ||
    fail "the key login failed"
if ssh -F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null -o BatchMode=yes \
    -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -i "$(value RCLONE_KEY)" -p "$port" "$user@$host" \
    'sh -c "echo shell"' < /dev/null 2> /dev/null | grep -qx shell; then
    fail "the server ran a shell"
fi
echo "rclone service: ok"
