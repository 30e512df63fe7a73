# Ceph's RADOS Gateway on 127.0.0.1: a production S3 server, on a one-node cluster whose only
# OSD keeps its objects in memory; every daemon listens on loopback only. Every file of the
# cluster (configuration, keys, maps, sockets, logs, crash reports) lives in its runtime folder and
# every command is given its configuration, so nothing of /etc/ceph, /var/lib/ceph or
# /var/log/ceph is read or written and several checkouts may run it at once; the monitor's and the
# gateway's ports are found free at start (the others take the first free ones of Ceph's range).
# It answers about 18 s after the start, so the harness starts it beside the others and waits for
# it last.
background_services+=(rgw)

start_rgw() {
    local dir="$1" logfile="$2"
    local tool
    for tool in ceph-mon ceph-mgr ceph-osd radosgw radosgw-admin ceph-authtool monmaptool ceph; do
        command -v "$tool" > /dev/null || { echo "rgw: $tool is not installed: run scripts/setup.sh --test" >> "$logfile"; return 1; }
    done
    local conf="$dir/ceph.conf" keyring="$dir/keyring"
    local fsid osd_uuid mon_port rgw_port
    fsid="$(cat /proc/sys/kernel/random/uuid)"
    osd_uuid="$(cat /proc/sys/kernel/random/uuid)"
    mon_port="$(free_port)"
    rgw_port="$(free_port)"
    while [ "$rgw_port" = "$mon_port" ]; do rgw_port="$(free_port)"; done
    mkdir -p "$dir/mon" "$dir/mgr/x" "$dir/osd/0" "$dir/run" "$dir/log" "$dir/crash"
    cat > "$conf" <<EOF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$mon_port
public addr = 127.0.0.1
cluster addr = 127.0.0.1
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
keyring = $keyring
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
mon cluster log file = default=$dir/log/\$cluster.\$channel.log cluster=$dir/log/\$cluster.log
crash dir = $dir/crash
pid file = $dir/run/\$name.pid
mon data = $dir/mon/\$id
mgr data = $dir/mgr/\$id
osd data = $dir/osd/\$id
osd objectstore = memstore
memstore device bytes = 8589934592
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pg autoscale mode = off
mon allow pool size one = true
osd crush chooseleaf type = 0
mon warn on pool no redundancy = false
[osd]
osd max object name len = 2048
[client.rgw.a]
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
EOF
    local ceph=(ceph -c "$conf" --connect-timeout 10)
    ceph-authtool --create-keyring "$keyring" --gen-key -n mon. --cap mon 'allow *' >> "$logfile" 2>&1
    ceph-authtool "$keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
        --cap mgr 'allow *' --cap mds 'allow *' >> "$logfile" 2>&1
    ceph-authtool "$keyring" --gen-key -n mgr.x --cap mon 'allow profile mgr' --cap osd 'allow *' \
        --cap mds 'allow *' >> "$logfile" 2>&1
    ceph-authtool "$keyring" --gen-key -n osd.0 --cap mon 'allow profile osd' --cap mgr 'allow profile osd' \
        --cap osd 'allow *' >> "$logfile" 2>&1
    ceph-authtool "$keyring" --gen-key -n client.rgw.a --cap mon 'allow rw' --cap osd 'allow rwx' >> "$logfile" 2>&1
    monmaptool --create --fsid "$fsid" --addv a "[v1:127.0.0.1:$mon_port]" "$dir/monmap" >> "$logfile" 2>&1
    ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/monmap" --keyring "$keyring" >> "$logfile" 2>&1 || return 1

    spawn rgw "$logfile.mon" ceph-mon -c "$conf" -i a -f
    wait_until 30 "${ceph[@]}" mon stat || { echo "rgw: the monitor does not answer" >> "$logfile"; return 1; }
    spawn rgw "$logfile.mgr" ceph-mgr -c "$conf" -i x -f
    local osd_id
    osd_id="$("${ceph[@]}" osd new "$osd_uuid" 2>> "$logfile")"
    [ "$osd_id" = 0 ] || { echo "rgw: the new OSD is '$osd_id', not 0" >> "$logfile"; return 1; }
    ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >> "$logfile" 2>&1 || return 1
    spawn rgw "$logfile.osd" ceph-osd -c "$conf" -i 0 -f
    wait_until 60 sh -c "$(printf '%q ' "${ceph[@]}") osd stat | grep -q '1 up'" \
        || { echo "rgw: the OSD does not come up" >> "$logfile"; return 1; }
    local attempt gateway
    for attempt in 1 2; do
        : > "$logfile.radosgw"
        spawn rgw "$logfile.radosgw" radosgw -c "$conf" -n client.rgw.a -f
        gateway="$(tail -n 1 "$state/pids/rgw")"
        # Until it answers or has ended (a zombie until the harness reaps it counts as ended).
        wait_until 90 sh -c "curl -fsS -o /dev/null 'http://127.0.0.1:$rgw_port/' || ! ps -o stat= -p $gateway | grep -q '^[^Z]'" || true
        curl -fsS -o /dev/null "http://127.0.0.1:$rgw_port/" && break
        # Another program took the port after it was chosen: the gateway ends; it starts once more
        # on another.
        if [ "$attempt" -eq 1 ] && grep -q "Address already in use" "$logfile.radosgw"; then
            echo "rgw: port $rgw_port was taken; the gateway starts on another" >> "$logfile"
            kill -TERM -- "-$gateway" 2> /dev/null || true
            wait_until 10 sh -c "! ps -o stat= -p $gateway | grep -q '^[^Z]'" || kill -KILL -- "-$gateway" 2> /dev/null || true
            rgw_port="$(free_port)"
            while [ "$rgw_port" = "$mon_port" ]; do rgw_port="$(free_port)"; done
            sed -i "s|^rgw frontends = .*|rgw frontends = beast endpoint=127.0.0.1:$rgw_port|" "$conf"
            continue
        fi
        echo "rgw: the gateway does not answer on port $rgw_port" >> "$logfile"
        return 1
    done

    local user=vorntest access_key="VORNRGWACCESSKEY001" secret_key="vorn/Rgw+Secret/Key0123456789abcdefghij"
    radosgw-admin -c "$conf" -n client.admin user create --uid="$user" --display-name="$user" \
        --access-key="$access_key" --secret-key="$secret_key" >> "$logfile" 2>&1 || return 1
    # Any S3 client creates the bucket; botocore is the one the signer's tests already rely on.
    env -u AWS_CA_BUNDLE python3 - "http://127.0.0.1:$rgw_port" "$access_key" "$secret_key" >> "$logfile" 2>&1 <<'PY' || return 1
import sys
import botocore.session
from botocore.config import Config
endpoint, access, secret = sys.argv[1:4]
client = botocore.session.get_session().create_client(
    "s3", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id=access, aws_secret_access_key=secret,
    config=Config(s3={"addressing_style": "path"}))
client.create_bucket(Bucket="testbucket")
PY
    env_put RGW_ENDPOINT "http://127.0.0.1:$rgw_port"
    env_put RGW_ACCESS_KEY "$access_key"
    env_put RGW_SECRET_KEY "$secret_key"
    env_put RGW_BUCKET testbucket
    env_put RGW_REGION us-east-1
}
