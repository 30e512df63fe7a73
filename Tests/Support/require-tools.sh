# Sourced by the shell tests: `require_tools TOOL...` ends the test as skipped (77) when a tool is
# not installed, or as failed under CI=true, where nothing the suite needs may be missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" > /dev/null; then
            echo "$tool is missing"
            [ "${CI:-}" = "true" ] && exit 1 || exit 77
        fi
    done
}
