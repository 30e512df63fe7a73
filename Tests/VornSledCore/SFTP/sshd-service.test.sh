#!/usr/bin/env bash
# The loopback sshd of the test services: key login with the pinned host key, password login
# through an ask-pass program, and an sftp batch that puts a file into the user's home and gets
# it back unchanged; the SFTP-only login refuses a command and moves files inside its chroot.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service sshd
host="$(value SSHD_HOST)" port="$(value SSHD_PORT)" user="$(value SSHD_USER)"
home="$(value SSHD_HOME)" key="$(value SSHD_KEY)" known_hosts="$(value SSHD_KNOWN_HOSTS)"
password="$(value SSHD_PASSWORD)"

fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o ConnectTimeout=10 -P "$port")
ssh_common=(-F /dev/null -o UserKnownHostsFile="$known_hosts" -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o ConnectTimeout=10 -p "$port")

# Key login, against the pinned host key only.
ssh "${ssh_common[@]}" -o BatchMode=yes -i "$key" "$user@$host" true < /dev/null
remote_home="$(ssh "${ssh_common[@]}" -o BatchMode=yes -i "$key" "$user@$host" 'printf %s "$HOME"' < /dev/null)"
[ "$remote_home" = "$home" ] || fail "remote home is '$remote_home', expected '$home'"

# A host key that is not the pinned one is refused.
refuses_unpinned_host_key "$host" "$port" "$user" "$key" "$work" || fail "a server whose host key is not pinned was accepted"

# sftp batch round trip with the key: put into the home folder, list, get back.
head -c 300000 /dev/urandom > "$work/payload.bin"
cat > "$work/batch" <<BATCH
put "$work/payload.bin" "$home/round trip.bin"
ls -ln "$home"
get "$home/round trip.bin" "$work/back.bin"
BATCH
sftp "${common[@]}" -i "$key" -b "$work/batch" "$user@$host" < /dev/null > "$work/sftp.log"
cmp "$work/payload.bin" "$work/back.bin" || fail "the file came back changed"
[ "$(stat -c %U "$home/round trip.bin")" = "$user" ] || fail "the uploaded file does not belong to $user"

# Password login: no key, the password from an ask-pass program, no terminal.
printf '#!/bin/sh\nprintf "%%s\\n" "$VORN_TEST_PASSWORD"\n' > "$work/askpass"
chmod 700 "$work/askpass"
printf 'rm "%s"\n' "$home/round trip.bin" > "$work/remove"
VORN_TEST_PASSWORD="$password" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY= \
    sftp "${common[@]}" -o BatchMode=no -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -b "$work/remove" "$user@$host" < /dev/null > /dev/null
[ ! -e "$home/round trip.bin" ] || fail "password login did not remove the file"

# The wrong password is refused.
if VORN_TEST_PASSWORD="not-$password" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force \
    sftp "${common[@]}" -o BatchMode=no -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -o NumberOfPasswordPrompts=1 -b "$work/remove" "$user@$host" < /dev/null > /dev/null 2>&1; then
    fail "a wrong password was accepted"
fi
# The SFTP-only login: no command runs, sftp works inside the chroot, by key and by password.
sftponly="$(value SSHD_SFTPONLY_USER)" chroot="$(value SSHD_SFTPONLY_CHROOT)" files="$(value SSHD_SFTPONLY_ROOT)"
refusal="$(ssh "${ssh_common[@]}" -o BatchMode=yes -i "$(value SSHD_SFTPONLY_KEY)" "$sftponly@$host" true < /dev/null 2>&1)" &&
    fail "the SFTP-only login ran a command"
[ "$refusal" = "This service allows sftp connections only." ] || fail "the SFTP-only login answered '$refusal'"
[ "$(stat -c '%U %a' "$chroot")" = "root 755" ] || fail "the chroot $chroot is not root's alone"
printf 'put "%s" "%s/round trip.bin"\nls -lna "%s"\n' "$work/payload.bin" "$files" "$files" > "$work/chrooted"
sftp "${common[@]}" -i "$(value SSHD_SFTPONLY_KEY)" -b "$work/chrooted" "$sftponly@$host" < /dev/null > "$work/sftp.log"
cmp "$work/payload.bin" "$chroot$files/round trip.bin" || fail "the file did not land in the chroot unchanged"
printf 'rm "%s/round trip.bin"\n' "$files" > "$work/remove"
VORN_TEST_PASSWORD="$(value SSHD_SFTPONLY_PASSWORD)" SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY= \
    sftp "${common[@]}" -o BatchMode=no -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -b "$work/remove" "$sftponly@$host" < /dev/null > /dev/null
[ ! -e "$chroot$files/round trip.bin" ] || fail "password login of the SFTP-only account did not remove the file"
echo "sshd service: ok"
