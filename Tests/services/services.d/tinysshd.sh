# tinysshd on 127.0.0.1, the small server that takes public keys alone (ed25519), with OpenSSH's
# sftp-server as its SFTP subsystem: one account with a shell and the test client's key, and no
# password or keyboard-interactive login at all. It carries one session per connection: a second
# session on a shared connection is refused, and the connection ends with its one session.
# tcpserver listens and runs one tinysshd for each connection; each logs to standard error, which
# is the service's log: the connection and the client's address and port, the key it accepted, and
# its end.
#
# tinysshd refuses a login whose home, or any folder above it, others may write to, which rules out
# /tmp and the build tree: the home is a folder the account owns inside a root-owned one under /srv,
# named after the data folder (several worktrees may run it at once, and the account's name carries
# the same digest); both go on stop. The host key folder, the client key and the known-hosts line
# stay in the private runtime folder: tinysshd reads its keys before it becomes the account, and
# only the authorized key is the account's to read.

tinysshd_user() {
    printf 'vorntiny-%s' "$(folder_digest "$1")"
}
tinysshd_base() {
    printf '/srv/vornsled-tinysshd-%s' "$(folder_digest "$1")"
}

tinysshd_remove_account() {
    remove_test_user "$(tinysshd_user "$1")"
    remove_srv_folder "$(tinysshd_base "$1")"
}

start_tinysshd() {
    local runtime="$1" logfile="$2" dir="$3"
    [ "$(id -u)" -eq 0 ] || { echo "tinysshd: the test user can only be made as root" > "$logfile"; return 1; }
    local tool
    for tool in /usr/sbin/tinysshd /usr/bin/tcpserver /usr/lib/openssh/sftp-server; do
        [ -x "$tool" ] || {
            echo "tinysshd: $tool is missing: run scripts/setup.sh --test" >> "$logfile"
            return 1
        }
    done
    local user base home
    user="$(tinysshd_user "$dir")"
    base="$(tinysshd_base "$dir")"
    home="$base/home"

    tinysshd_remove_account "$dir"
    [ "$(stat -c '%u %a' /srv)" = "0 755" ] || {
        echo "tinysshd: /srv must be root's and closed to others' writes to hold the account's home" >> "$logfile"
        return 1
    }
    mkdir -m 0755 "$base" "$home"
    mkdir -m 0700 "$home/.ssh"
    # tinysshd runs the account's commands, sftp-server among them, by its shell.
    useradd -r -M -d "$home" -s /bin/sh "$user"
    tinysshd-makekey -q "$runtime/keys"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-tinysshd-client -f "$runtime/client_ed25519"
    cp "$runtime/client_ed25519.pub" "$home/.ssh/authorized_keys"
    chmod 0600 "$home/.ssh/authorized_keys"
    chown -R "$user:" "$home"
    runuser -u "$user" -- test -w "$home" || {
        echo "tinysshd: $user cannot write $home (a folder above it is closed to other users)" >> "$logfile"
        return 1
    }

    local port attempt
    for attempt in 1 2 3 4 5; do
        # Another program may take the port between its choice and the bind: the next try has another.
        port="$(free_port)"
        # As many connections at once as the tests' parallel workers open (tcpserver's own limit is 40).
        spawn tinysshd "$logfile" /usr/bin/tcpserver -HRDl0 -c 400 127.0.0.1 "$port" \
            /usr/sbin/tinysshd -v -x sftp=/usr/lib/openssh/sftp-server "$runtime/keys"
        if wait_until 10 sh -c "ss -Htlnp 'sport = :$port' | grep -q tcpserver"; then
            break
        fi
        [ "$attempt" -lt 5 ] || return 1
    done

    echo "[127.0.0.1]:$port $(tinysshd-printkey "$runtime/keys")" > "$runtime/known_hosts"
    env_put TINYSSHD_HOST 127.0.0.1
    env_put TINYSSHD_PORT "$port"
    env_put TINYSSHD_USER "$user"
    env_put TINYSSHD_KEY "$runtime/client_ed25519"
    env_put TINYSSHD_KNOWN_HOSTS "$runtime/known_hosts"
    env_put TINYSSHD_LOG "$logfile"
    env_put TINYSSHD_HOME "$home"
}

# tcpserver is stopped by its process group with the others; the account and its home go with it.
stop_tinysshd() {
    tinysshd_remove_account "$state/tinysshd"
}
