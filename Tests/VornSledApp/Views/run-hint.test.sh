#!/usr/bin/env bash
# scripts/run.sh without a display prints how to see the program anyway; in a clone whose path
# holds a space, the printed line pasted into a shell still starts the program, with only the
# programs a fresh Debian machine has once scripts/run.sh installed its packages. The clone here
# holds the real run.sh, a package check that finds everything there, and a CMake project whose
# release build is a program that records that it ran and on which display.
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/../../Support/require-tools.sh"
require_tools xvfb-run Xvfb cmake ninja dpkg-query python3

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
clone="$scratch/my clone of it"
mkdir -p "$clone/scripts" "$scratch/elsewhere"
cp "$source_dir/scripts/run.sh" "$clone/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' > "$clone/scripts/setup.sh"
cat > "$clone/CMakePresets.json" <<'EOF'
{
  "version": 3,
  "configurePresets": [{"name": "release", "generator": "Ninja", "binaryDir": "${sourceDir}/build/release"}],
  "buildPresets": [{"name": "release", "configurePreset": "release"}]
}
EOF
cat > "$clone/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(stand_in NONE)
file(WRITE "${CMAKE_BINARY_DIR}/Sources/vornsled"
     "#!/bin/sh\nprintf 'ran on %s\\n' \"$DISPLAY\" > \"$(dirname \"$0\")/ran\"\n")
file(CHMOD "${CMAKE_BINARY_DIR}/Sources/vornsled" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
EOF

hint="$(cd "$scratch/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$clone/scripts/run.sh")"
echo "$hint"
line="$(grep 'xvfb-run' <<< "$hint")"
[ -n "$line" ] || { echo "no xvfb-run line in the hint"; exit 1; }
screenshots="$(grep 'screenshots.sh' <<< "$hint")"

# What a fresh Debian machine has after scripts/run.sh: the packages its set-up installs for running
# the program, and those every Debian system has (essential, or of required priority).
eval "$(sed -n '/^build_packages=(/,/^)/p' "$source_dir/scripts/setup.sh")"
declare -A run_set=()
for package in "${build_packages[@]}"; do run_set[$package]=1; done
while read -r package essential priority; do
    [ "$essential" = yes ] || [ "$priority" = required ] && run_set[$package]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Essential} ${Priority}\n' | awk '$1 == "ii" {print $2, $3, $4}')

# The package a program on this machine comes from (through links such as awk's alternative, and
# with /bin and /usr/bin as one folder).
package_of() {
    local found real path owner
    found="$(command -v "$1")" || return 1
    real="$(readlink -f "$found")"
    for path in "$found" "$real" "${found/#\/usr\/bin\//\/bin/}" "${real/#\/usr\/bin\//\/bin/}" \
        "${found/#\/usr\/sbin\//\/sbin/}" "${real/#\/usr\/sbin\//\/sbin/}"; do
        owner="$(dpkg-query -S "$path" 2> /dev/null | grep -v '^diversion' | head -n 1)" || true
        if [ -n "$owner" ]; then
            owner="${owner%%: *}"
            owner="${owner%%,*}"
            printf '%s\n' "${owner%%:*}"
            return 0
        fi
    done
    return 1
}

# Every program the hint's lines call, and every one scripts/screenshots.sh calls (with the
# session script it sources), comes from that set: none may come only with the test packages.
programs="$(python3 "$source_dir/Tests/VornSledApp/Views/called-programs.py" \
    <(sed -n 's/^  //p' <<< "$hint" | sed 's/ *#.*//') \
    "$source_dir/scripts/screenshots.sh" "$source_dir/scripts/x-session.sh")"
[ -n "$programs" ] || { echo "no program found in the hint or the screenshots script"; exit 1; }
missing=()
for program in $programs; do
    [ "$(type -t "$program")" = file ] || continue
    if ! package="$(package_of "$program")"; then
        missing+=("$program (from no package)")
    elif [ -z "${run_set[$package]:-}" ]; then
        missing+=("$program (package $package)")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "called, but not installed by scripts/setup.sh for running the program:"
    printf '  %s\n' "${missing[@]}"
    exit 1
fi

# Pasted as it stands, from another folder, by a shell that reads it as a user's would, and that
# finds only the programs of that set.
# A name such as awk is an alternative that a package's installation points at its own program.
mkdir "$scratch/path"
for package in "${!run_set[@]}"; do
    dpkg-query -L "$package" 2> /dev/null | grep -E '^(/usr)?/s?bin/[^/]+$' || true
done | xargs -d '\n' realpath -m -- > "$scratch/installed"
names=(/usr/bin/* /usr/sbin/* /bin/* /sbin/*)
paste <(printf '%s\n' "${names[@]}") <(realpath -m -- "${names[@]}") \
    | awk -F '\t' 'NR == FNR {installed[$0] = 1; next} ($2 in installed) {print $1}' "$scratch/installed" - \
    | while read -r file; do
        [ -x "$file" ] && [ ! -d "$file" ] && [ ! -e "$scratch/path/${file##*/}" ] || continue
        ln -s "$file" "$scratch/path/${file##*/}"
    done
(cd "$scratch/elsewhere" && timeout 120 env PATH="$scratch/path" bash -c "$line")
grep -q '^ran on :[0-9]' "$clone/build/release/Sources/ran" || { echo "the pasted line did not run the program"; exit 1; }

# The screenshots line names the script by a path the shell reads back whole.
named="$(cd "$scratch/elsewhere" && bash -c "${screenshots/bash /printf '%s\\n' }")"
[ "$named" = "$clone/scripts/screenshots.sh" ] || { echo "screenshots line: $screenshots"; exit 1; }
echo "the hint's lines run as pasted"
