# An OpenSSH server on 127.0.0.1 for the SFTP tests: a test user with a password and a client key,
# a pinned host key, and a port found free at start. Several worktrees may run it at once, so the
# user's name carries a short digest of its data folder and every file lives in it. It has no Unix
# socket, and the user must reach its home and authorized keys, which the private runtime folder
# would close to it, so everything stays in the data folder of the build tree.
#
# A second login is SFTP-only, as web hosts and NAS boxes hand out: `ForceCommand internal-sftp`
# in a `ChrootDirectory`, no shell. sshd refuses a chroot any part of whose path is writable by
# others or not root-owned, which rules out /tmp and the build tree: its root is a root-owned
# folder under /srv named after the data folder, holding one folder the login may write to. Both
# the folder and the login's user go on stop.

# sshd_user STATE_DIR: the test user of the sshd whose files are in STATE_DIR.
sshd_user() {
    printf 'vornsftp-%s' "$(folder_digest "$1")"
}

# sshd_sftponly_user STATE_DIR / sshd_sftponly_chroot STATE_DIR: the SFTP-only login and its chroot.
sshd_sftponly_user() {
    printf 'vornsftpo-%s' "$(folder_digest "$1")"
}
sshd_sftponly_chroot() {
    printf '/srv/vornsled-sftponly-%s' "$(folder_digest "$1")"
}
# The folder inside the chroot that the SFTP-only login writes to, as the login sees it.
sshd_sftponly_files=/files

# The SFTP-only login's user and chroot are removed.
sshd_remove_sftponly() {
    remove_test_user "$(sshd_sftponly_user "$1")"
    remove_srv_folder "$(sshd_sftponly_chroot "$1")"
}

start_sshd() {
    local dir="$3" logfile="$2"
    [ "$(id -u)" -eq 0 ] || { echo "sshd: the test user can only be made as root" > "$logfile"; return 1; }
    local user home password
    user="$(sshd_user "$dir")"
    home="$dir/home"
    password="$(random_password)"

    mkdir -p "$dir/authorized_keys" "$home" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-host -f "$dir/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-client -f "$dir/client_ed25519"
    cp "$dir/client_ed25519.pub" "$dir/authorized_keys/$user"

    if id -u "$user" > /dev/null 2>&1; then
        usermod -d "$home" -s /bin/sh "$user"
    else
        useradd -M -d "$home" -s /bin/sh "$user"
    fi
    # chpasswd also unlocks the new account, which sshd refuses even for key login while locked.
    printf '%s:%s\n' "$user" "$password" | chpasswd
    chown "$user:" "$home"
    chmod 0755 "$home"
    runuser -u "$user" -- test -w "$home" || {
        echo "sshd: $user cannot write $home (a folder above it is closed to other users)" >> "$logfile"
        return 1
    }

    local sftponly sftponly_password chroot
    sftponly="$(sshd_sftponly_user "$dir")"
    sftponly_password="$(random_password)"
    chroot="$(sshd_sftponly_chroot "$dir")"
    sshd_remove_sftponly "$dir"
    [ "$(stat -c '%u %a' /srv)" = "0 755" ] || {
        echo "sshd: /srv must be root's and closed to others' writes to hold a chroot" >> "$logfile"
        return 1
    }
    mkdir -m 0755 "$chroot" "$chroot$sshd_sftponly_files"
    # A system user: its home is the writable folder as the login sees it, inside the chroot.
    useradd -r -M -d "$sshd_sftponly_files" -s /usr/sbin/nologin "$sftponly"
    printf '%s:%s\n' "$sftponly" "$sftponly_password" | chpasswd
    chown "$sftponly:" "$chroot$sshd_sftponly_files"
    cp "$dir/client_ed25519.pub" "$dir/authorized_keys/$sftponly"

    local port attempt
    for attempt in 1 2 3 4 5; do
        # sshd may still lose the port to a race, so another is tried.
        port="$(free_port)"
        cat > "$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys/%u
AllowUsers $user $sftponly
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
UseDNS no
PrintMotd no
MaxStartups 100:30:200
MaxSessions 50
Subsystem sftp internal-sftp
Match User $sftponly
    ForceCommand internal-sftp
    ChrootDirectory $chroot
    AllowTcpForwarding no
    X11Forwarding no
EOF
        spawn sshd "$logfile" /usr/sbin/sshd -D -e -f "$dir/sshd_config"
        if wait_until 10 grep -q "Server listening on 127.0.0.1 port $port" "$logfile"; then
            break
        fi
        [ "$attempt" -lt 5 ] || return 1
    done

    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_ed25519.pub")" > "$dir/known_hosts"
    env_put SSHD_HOST 127.0.0.1
    env_put SSHD_PORT "$port"
    env_put SSHD_USER "$user"
    env_put SSHD_PASSWORD "$password"
    env_put SSHD_KEY "$dir/client_ed25519"
    env_put SSHD_KNOWN_HOSTS "$dir/known_hosts"
    env_put SSHD_HOME "$home"
    env_put SSHD_LOG "$logfile"
    env_put SSHD_SFTPONLY_USER "$sftponly"
    env_put SSHD_SFTPONLY_PASSWORD "$sftponly_password"
    env_put SSHD_SFTPONLY_KEY "$dir/client_ed25519"
    env_put SSHD_SFTPONLY_ROOT "$sshd_sftponly_files"
    env_put SSHD_SFTPONLY_CHROOT "$chroot"
}

# The daemon is stopped by its pid with the others; the test users and the chroot go with it.
stop_sshd() {
    sshd_remove_sftponly "$state/sshd"
    remove_test_user "$(sshd_user "$state/sshd")"
}
