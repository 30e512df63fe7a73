# A ProFTPD daemon serving SFTP through mod_sftp on 127.0.0.1, with an account as web hosts hand
# it out: a system user without a shell, password login (a client key is accepted too, so that the
# tests that log in by key run here unchanged), `DefaultRoot ~`, and a folder whose writes the host
# denies. It runs no command at all: every exec request is refused.
#
# It is its own daemon with its own configuration (`proftpd -n -c`), never the system unit the
# package ships. Several worktrees may run it at once, so the user's name and the folder under /srv
# carry a short digest of its data folder. The user's home sits in a root-owned folder under /srv
# made for the run; the user and the folder go on stop.

# proftpd_user STATE_DIR / proftpd_base STATE_DIR: the account and the root-owned folder holding its home.
proftpd_user() {
    printf 'vornpftp-%s' "$(folder_digest "$1")"
}
proftpd_base() {
    printf '/srv/vornsled-proftpd-%s' "$(folder_digest "$1")"
}
# The folders inside the home, as the login sees them: one to write to, one the host locks.
proftpd_files=/files
proftpd_locked=/locked

proftpd_remove_account() {
    remove_test_user "$(proftpd_user "$1")"
    remove_srv_folder "$(proftpd_base "$1")"
}

start_proftpd() {
    local dir="$3" logfile="$2"
    [ "$(id -u)" -eq 0 ] || { echo "proftpd: the test user can only be made as root" > "$logfile"; return 1; }
    [ -x /usr/sbin/proftpd ] && [ -f /usr/lib/proftpd/mod_sftp.so ] || {
        echo "proftpd: proftpd-core and proftpd-mod-crypto are not installed: run scripts/setup.sh --test" >> "$logfile"
        return 1
    }
    local user password base home
    user="$(proftpd_user "$dir")"
    base="$(proftpd_base "$dir")"
    home="$base/home"
    password="$(random_password)"

    proftpd_remove_account "$dir"
    [ "$(stat -c '%u %a' /srv)" = "0 755" ] || {
        echo "proftpd: /srv must be root's and closed to others' writes" >> "$logfile"
        return 1
    }
    mkdir -m 0755 "$base" "$home" "$home$proftpd_files" "$home$proftpd_locked"
    useradd -r -M -d "$home" -s /usr/sbin/nologin "$user"
    printf '%s:%s\n' "$user" "$password" | chpasswd
    chown "$user:" "$home" "$home$proftpd_files" "$home$proftpd_locked"
    echo "a file the host keeps" > "$home$proftpd_locked/kept.txt"
    chown "$user:" "$home$proftpd_locked/kept.txt"

    mkdir -p "$dir/authorized_keys"
    ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C vorn-test-host -f "$dir/hostkey"
    chmod 0600 "$dir/hostkey"
    ssh-keygen -q -t ed25519 -N '' -C vorn-test-client -f "$dir/client_ed25519"
    # mod_sftp reads authorized keys in the RFC 4716 form only.
    ssh-keygen -e -f "$dir/client_ed25519.pub" > "$dir/authorized_keys/$user"

    local port attempt conf="$dir/proftpd.conf"
    for attempt in 1 2; do
        # Another program may take the port between its choice and the bind: the next try has another.
        port="$(free_port)"
        cat > "$conf" <<EOF
ServerName "VornSled test SFTP"
ServerType standalone
DefaultAddress 127.0.0.1
SocketBindTight on
Port $port
UseIPv6 off
User nobody
Group nogroup
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable $dir/proftpd.delay
SystemLog $dir/system.log
TransferLog $dir/xfer.log
WtmpLog off
UseReverseDNS off
MaxInstances 200
ModulePath /usr/lib/proftpd
<IfModule !mod_sftp.c>
  LoadModule mod_sftp.c
</IfModule>
AuthOrder mod_auth_unix.c
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
Umask 022
SFTPEngine on
SFTPLog $dir/sftp.log
SFTPHostKey $dir/hostkey
SFTPAuthMethods publickey password
SFTPAuthorizedUserKeys file:$dir/authorized_keys/%u
SFTPOptions IgnoreSFTPUploadPerms
MaxLoginAttempts 10
<Limit LOGIN>
  AllowUser $user
  DenyAll
</Limit>
<Directory $home$proftpd_locked>
  <Limit WRITE>
    DenyAll
  </Limit>
</Directory>
EOF
        /usr/sbin/proftpd -t -c "$conf" >> "$logfile" 2>&1 || return 1
        spawn proftpd "$logfile" /usr/sbin/proftpd -n -c "$conf"
        if wait_until 10 sh -c "ss -Htlnp 'sport = :$port' | grep -q proftpd"; then
            break
        fi
        [ "$attempt" -lt 2 ] || return 1
    done

    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/hostkey.pub")" > "$dir/known_hosts"
    env_put PROFTPD_HOST 127.0.0.1
    env_put PROFTPD_PORT "$port"
    env_put PROFTPD_USER "$user"
    env_put PROFTPD_PASSWORD "$password"
    env_put PROFTPD_KEY "$dir/client_ed25519"
    env_put PROFTPD_KNOWN_HOSTS "$dir/known_hosts"
    env_put PROFTPD_AUTHORIZED_KEYS "$dir/authorized_keys/$user"
    env_put PROFTPD_ROOT "$proftpd_files"
    env_put PROFTPD_LOCKED "$proftpd_locked"
    env_put PROFTPD_CHROOT "$home"
    env_put PROFTPD_LOG "$dir/sftp.log"
}

# The daemon and the sessions it forked are stopped by their process group with the others; the
# account and its folder go with it.
stop_proftpd() {
    proftpd_remove_account "$state/proftpd"
}
