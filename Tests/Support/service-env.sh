# Sourced by the shell checks of a test service: `value KEY` reads the services' env file, and
# `require_service NAME` ends the check as skipped (77) when NAME is not running, or as failed
# under CI=true, where a missing service is a failure.
env_file="${VORN_TEST_SERVICES_ENV:-${1:-build/test}/test-services/services.env}"
value() { sed -n "s/^$1=//p" "$env_file" 2>/dev/null | tail -n 1; }

require_service() {
    local upper
    upper="$(printf '%s' "$1" | tr 'a-z-' 'A-Z_')"
    [ "$(value "${upper}_READY")" = 1 ] && return 0
    if [ "${CI:-}" = true ]; then
        echo "test service '$1' is not running (CI=true)" >&2
        exit 1
    fi
    echo "test service '$1' is not running: start it with Tests/services/services.sh start" >&2
    exit 77
}

# refuses_unpinned_host_key HOST PORT USER KEY SCRATCH: whether ssh, given a host key for HOST:PORT
# that is not the server's (made in the folder SCRATCH), refuses to log in with KEY.
refuses_unpinned_host_key() {
    local host="$1" port="$2" user="$3" key="$4" scratch="$5"
    ssh-keygen -q -t ed25519 -N '' -f "$scratch/other" <<< y > /dev/null
    echo "[$host]:$port $(cut -d' ' -f1,2 "$scratch/other.pub")" > "$scratch/wrong_known_hosts"
    ! ssh -F /dev/null -o UserKnownHostsFile="$scratch/wrong_known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes -o BatchMode=yes -i "$key" -p "$port" "$user@$host" true < /dev/null 2> /dev/null
}
