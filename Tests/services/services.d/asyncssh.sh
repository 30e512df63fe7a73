# asyncssh's SFTP server on 127.0.0.1, from a server script of the suite's own
# (Tests/services/asyncssh/sftp-server.py), the kind appliances, test rigs and small services
# embed: one account with a password (the test client key is accepted too, so that the tests that
# log in by key run on it unchanged), every path inside one served folder, and no shell or command:
# shell and exec requests are refused and the connection kept. It offers keyboard-interactive
# beside password (a second name of the account takes keyboard-interactive alone, as servers that
# leave passwords to PAM do), and it ends a whole connection whose first session ends before it said
# anything, which is how OpenSSH's shared connection opened with a session that sends nothing ends
# as soon as that session does. A third name has its connection ended as soon as a session on it
# ends, even one opened without a session, so that every operation there takes a connection of its own.
#
# The server runs as an account of its own, which owns the served folder. Several worktrees may run
# it at once, so the account's name and its folder under /srv carry a short digest of the data
# folder; the folder holds the host key and the client key the account reads, since the private
# runtime folder is closed to it. The interpreter reads the script from its standard input, and its
# log (every connection, each password checked, each login, each end) goes to the service's log.

asyncssh_user() {
    printf 'vornassh-%s' "$(folder_digest "$1")"
}
asyncssh_base() {
    printf '/srv/vornsled-asyncssh-%s' "$(folder_digest "$1")"
}
# The folder the login writes to, as the login names it.
asyncssh_files=/files

asyncssh_remove_account() {
    remove_test_user "$(asyncssh_user "$1")"
    remove_srv_folder "$(asyncssh_base "$1")"
}

start_asyncssh() {
    local dir="$3" logfile="$2"
    [ "$(id -u)" -eq 0 ] || { echo "asyncssh: the test user can only be made as root" > "$logfile"; return 1; }
    /usr/bin/python3 -c 'import asyncssh' 2> /dev/null || {
        echo "asyncssh: python3-asyncssh is not installed: run scripts/setup.sh --test" >> "$logfile"
        return 1
    }
    local user password base served
    user="$(asyncssh_user "$dir")"
    base="$(asyncssh_base "$dir")"
    served="$base/served"
    password="$(random_password)"

    asyncssh_remove_account "$dir"
    [ "$(stat -c '%u %a' /srv)" = "0 755" ] || {
        echo "asyncssh: /srv must be root's and closed to others' writes" >> "$logfile"
        return 1
    }
    mkdir -m 0755 "$base" "$served" "$served$asyncssh_files"
    useradd -r -M -d "$served" -s /usr/sbin/nologin "$user"
    chown "$user:" "$served" "$served$asyncssh_files"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-asyncssh-host -f "$base/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-asyncssh-client -f "$dir/client_ed25519"
    cp "$dir/client_ed25519.pub" "$base/authorized_keys"
    chown "$user:" "$base/host_ed25519" "$base/authorized_keys"

    local port attempt
    for attempt in 1 2 3 4 5; do
        # Another program may take the port between its choice and the bind: the next try has another.
        port="$(free_port)"
        SPAWN_STDIN="$here/asyncssh/sftp-server.py" spawn asyncssh "$logfile" \
            env -C "$base" VORN_ASYNCSSH_USER="$user" VORN_ASYNCSSH_KEYBOARD_USER="$user-kbd" \
            VORN_ASYNCSSH_ONCE_USER="$user-once" \
            VORN_ASYNCSSH_PASSWORD="$password" \
            setpriv --reuid="$user" --regid="$user" --init-groups \
            /usr/bin/python3 - "$port" "$base/host_ed25519" "$base/authorized_keys" "$served"
        if wait_until 10 grep -q "SFTP server listening on 127.0.0.1:$port" "$logfile"; then
            break
        fi
        [ "$attempt" -lt 5 ] || return 1
    done

    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$base/host_ed25519.pub")" > "$dir/known_hosts"
    env_put ASYNCSSH_HOST 127.0.0.1
    env_put ASYNCSSH_PORT "$port"
    env_put ASYNCSSH_USER "$user"
    env_put ASYNCSSH_KEYBOARD_USER "$user-kbd"
    env_put ASYNCSSH_ONCE_USER "$user-once"
    env_put ASYNCSSH_PASSWORD "$password"
    env_put ASYNCSSH_KEY "$dir/client_ed25519"
    env_put ASYNCSSH_KNOWN_HOSTS "$dir/known_hosts"
    env_put ASYNCSSH_LOG "$logfile"
    env_put ASYNCSSH_ROOT "$asyncssh_files"
    env_put ASYNCSSH_SERVED "$served"
}

# The server is stopped by its process group with the others; the account and its folder go with it.
stop_asyncssh() {
    asyncssh_remove_account "$state/asyncssh"
}
