#!/usr/bin/env bash
# The includes between the product's rooms follow scripts/rooms.txt: a room's files include
# headers of their own room and of the rooms listed after its name, nothing else of this tree.
# Prints every file:line that crosses the rule, and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed
rooms=()
while IFS= read -r line; do
    line=${line%%#*}
    [[ $line == *:* ]] || continue
    room=${line%%:*}
    rooms+=("$room")
    allowed[$room]=" $room ${line#*:} "
done < scripts/rooms.txt

crossings=0
for room in "${rooms[@]}"; do
    while IFS=: read -r file number text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<< "$text")
        if [[ ${allowed[$room]} != *" $target "* ]]; then
            echo "$file:$number: $room may not include $target/ ($(tr -s ' ' <<< "$text"))"
            crossings=$((crossings + 1))
        fi
    done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' -- "$room/" || true)
done
if [ "$crossings" -gt 0 ]; then
    echo "layer check: $crossings include(s) cross the rooms' rule (scripts/rooms.txt)" >&2
    exit 1
fi
echo "layer check: ${#rooms[@]} rooms, every include within the rule"
