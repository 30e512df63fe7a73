# A WebDAV share as self-hosted cloud drives and NAS boxes offer it: Apache's mod_dav and mod_dav_fs
# on 127.0.0.1, its own daemon with its own configuration and port (`apache2 -f CONF -DFOREGROUND`),
# never the system's site. The tests mount folders of it with davfs2 (VornTestFuseView).
#
# Apache's workers run as www-data, which cannot reach the runtime folder (0700): the shared folder
# and the lock database lie in a folder under /srv made for the run, named with a short digest of
# the data folder so that several worktrees can run it at once, and removed on stop.

webdav_base() {
    printf '/srv/vornsled-webdav-%s' "$(folder_digest "$1")"
}

start_webdav() {
    local dir="$1" logfile="$2" data="$3"
    [ "$(id -u)" -eq 0 ] || { echo "webdav: Apache's workers can only be given www-data as root" > "$logfile"; return 1; }
    [ -x /usr/sbin/apache2 ] && [ -f /usr/lib/apache2/modules/mod_dav_fs.so ] || {
        echo "webdav: apache2 is not installed: run scripts/setup.sh --test" >> "$logfile"
        return 1
    }
    local base
    base="$(webdav_base "$data")"
    remove_srv_folder "$base"
    [ "$(stat -c '%u %a' /srv)" = "0 755" ] || {
        echo "webdav: /srv must be root's and closed to others' writes" >> "$logfile"
        return 1
    }
    mkdir -m 0755 "$base" "$base/share" "$base/lock"
    chown www-data: "$base/share" "$base/lock"

    local port attempt conf="$dir/apache2.conf"
    for attempt in 1 2 3 4 5; do
        # Apache may still lose the port to a race, so another is tried.
        port="$(free_port)"
        cat > "$conf" <<EOF
ServerRoot /etc/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $dir/apache2.pid
ErrorLog $dir/error.log
LogLevel warn
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule dav_module /usr/lib/apache2/modules/mod_dav.so
LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so
User www-data
Group www-data
DocumentRoot $base/share
DavLockDB $base/lock/DavLock
<Directory $base/share>
    Dav On
    Require all granted
</Directory>
EOF
        spawn webdav "$logfile" /usr/sbin/apache2 -f "$conf" -DFOREGROUND
        if wait_until 10 sh -c "ss -Htln 'sport = :$port' | grep -q ." &&
            curl -sf -o /dev/null -X PROPFIND -H 'Depth: 0' "http://127.0.0.1:$port/"; then
            break
        fi
        [ "$attempt" -lt 5 ] || return 1
    done

    env_put WEBDAV_URL "http://127.0.0.1:$port"
    # The shared folder on this computer: the store behind every mount of the share.
    env_put WEBDAV_SHARE "$base/share"
    env_put WEBDAV_LOG "$dir/error.log"
}

# Apache and its workers are stopped by their process group with the others; the shared folder
# goes with them.
stop_webdav() {
    remove_srv_folder "$(webdav_base "$state/webdav")"
}
