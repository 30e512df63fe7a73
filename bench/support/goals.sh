# The ratio and goal lines every bench/*/run.sh prints; sourced, not run.

# ratio OURS PEER: OURS / PEER to two places, "-" when either is missing or not a time.
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'
}

# goal LABEL OURS PEER HIGHEST: one goal line, "ok" when OURS / PEER is at most HIGHEST.
goal() {
    local r
    r="$(ratio "$2" "$3")"
    printf '%-44s %6sx (goal: at most %s)  %s\n' "$1" "$r" "$4" \
        "$(awk -v r="$r" -v g="$4" 'BEGIN { print (r != "-" && r <= g) ? "ok" : "missed" }')"
}
