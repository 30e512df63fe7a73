# rclone's own SFTP server on 127.0.0.1, serving a folder of this service's runtime folder with a
# user and password, the way a small NAS or a cloud-backed endpoint does: no shell, only a few
# commands, and it refuses nothing the protocol says a server must refuse (a rename onto an
# existing name replaces it, a new folder whose name exists is "made"). The test client key is
# accepted too, so the tests that log in by key run on it unchanged.
#
# Its host key is made here, per build folder, and passed with --key: without one rclone makes
# its own under the user's cache folder, which every worktree on the machine would share.
#
# The directory cache: a user's server keeps rclone's default (minutes), where the program's own
# writes go through the server and are seen at once. The tests also put files into the served
# folder behind the server's back and list them through it right after, sometimes in a folder
# listed a moment before; a cache of any length would make what they see depend on how much time
# passed in between. With --dir-cache-time 0s every listing reads the folder afresh, so the tests
# see what is on disk, whatever the timing, and one service serves every test.

start_rclone() {
    local dir="$1" logfile="$2"
    local user=vornrclone password served="$dir/served"
    password="$(random_password)"
    mkdir -p "$served/files"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-rclone-host -f "$dir/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-rclone-client -f "$dir/client_ed25519"
    cp "$dir/client_ed25519.pub" "$dir/authorized_keys"

    local port attempt
    for attempt in 1 2 3 4 5; do
        # rclone may still lose the port to a race, so another is tried.
        port="$(free_port)"
        spawn rclone "$logfile" rclone serve sftp "$served" --addr "127.0.0.1:$port" --user "$user" \
            --pass "$password" --key "$dir/host_ed25519" --authorized-keys "$dir/authorized_keys" \
            --dir-cache-time 0s --config /dev/null --cache-dir "$dir/cache" -v
        if wait_until 10 grep -q "SFTP server listening on 127.0.0.1:$port" "$logfile"; then
            break
        fi
        [ "$attempt" -lt 5 ] || return 1
    done

    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_ed25519.pub")" > "$dir/known_hosts"
    env_put RCLONE_HOST 127.0.0.1
    env_put RCLONE_PORT "$port"
    env_put RCLONE_USER "$user"
    env_put RCLONE_PASSWORD "$password"
    env_put RCLONE_KEY "$dir/client_ed25519"
    env_put RCLONE_KNOWN_HOSTS "$dir/known_hosts"
    env_put RCLONE_LOG "$logfile"
    # The folder the login writes to, as the login names it, and the served folder on this computer.
    env_put RCLONE_ROOT /files
    env_put RCLONE_SERVED "$served"
}
