#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders docs/zephrantile-xboard.png: xboard, headless under Xvfb, plays the 1858 opera game
# between two simulated boards. Each side is one boardsim on a pseudo-terminal, reached through
# polyglot (the GUI's UCI adapter) and zephrantile, started in a folder whose zephrantile.ini
# maps COM1 to that board. The picture is taken in the middle of the game, while the White
# board is thinking, with the engine output window open beside the board.
#
# The boards write the principal variations of their search reports in their own notation
# ("Rd1xd7 Rd8xd7"), as real boards do; zephrantile passes them on in UCI moves, the only form
# polyglot hands on to the GUI, which shows them in its own short notation.
#
# Usage: scripts/screenshot.sh [output.png]      (default: docs/zephrantile-xboard.png)
# Installs xboard, Xvfb, ImageMagick and polyglot with apt-get when they are missing (as root).
# The build goes to build/screenshot (or $ZEPH_SCREENSHOT_BUILD) and is reused on later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ZEPH_SCREENSHOT_BUILD:-build/screenshot}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
output=${1:-docs/zephrantile-xboard.png}
case "$output" in /*) ;; *) output="$root/$output" ;; esac
game="$root/sim/games/opera-1858.txt"
polyglot=/usr/games/polyglot
xboard=/usr/games/xboard

# The moment of the picture: the White board's search report at depth 2 for its 13th move
# (Rd1xd7), as its log writes it. The two spaces in front make it the start of the variation: a
# deeper report of the move before ends with the same two moves.
capture_mark='  Rd1xd7 Rd8xd7\r\n'
think_ms=2500
reports=6
# Layout: without a window manager every dialog opens at the top left. The engine output window
# (the search reports of both boards, one pane each) lies over the upper part of the evaluation
# graph (the scores the boards reported, move by move); the board window stands to their right.
output_w=760
output_h=230
graph_h=640
screen=1290x642x24

scripts/install-deps.sh xboard xvfb imagemagick polyglot
for tool in Xvfb import convert "$xboard" "$polyglot"; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot: $tool is missing; run scripts/install-deps.sh xboard xvfb imagemagick polyglot as root" >&2
        exit 1
    fi
done

echo "== building zephrantile and boardsim in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZEPH_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target zephrantile boardsim >/dev/null

work=$(mktemp -d /tmp/zeph-screenshot.XXXXXX)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    sleep 0.5
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "screenshot: $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; }
    done
    exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out waiting for $what"
        sleep 0.1
    done
}

echo "== starting the two simulated boards"
for side in white black; do
    mkdir -p "$work/$side"
    "$build/boardsim" --game "$game" --side "$side" --think "$think_ms" --reports "$reports" \
        --ini "$work/$side" --log "$work/board-$side.log" >"$work/boardsim-$side.out" 2>&1 &
    pids+=($!)
done
for side in white black; do
    wait_for 10 "the $side board's zephrantile.ini" test -s "$work/$side/zephrantile.ini"
    echo "   $side: $(cat "$work/$side/zephrantile.ini")"
done

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 "Xvfb's display number" grep -q '^[0-9]' "$work/display"
display=$(head -n 1 "$work/display")
echo "== Xvfb on :$display"

echo "== xboard: the opera game, White and Black each a board behind polyglot and zephrantile"
engine() {
    echo "$polyglot -noini -ec $build/zephrantile -ed $work/$1"
}
mkdir -p "$work/home"
# HOME points at an empty folder, so no settings of this machine's user are read or written.
HOME="$work/home" DISPLAY=":$display" "$xboard" \
    -fcp "$(engine white)" -scp "$(engine black)" -mode TwoMachines \
    -tc 30 -showThinking true -engineOutputUp true \
    -engineOutputW "$output_w" -engineOutputH "$output_h" \
    -evalGraphUp true -evalGraphW "$output_w" -evalGraphH "$graph_h" \
    -x $((output_w + 6)) -y 1 -size 64 -showCoords true -highlightLastMove true \
    -popupExitMessage false -saveSettingsOnExit false -soundProgram true \
    >"$work/xboard.log" 2>&1 &
xboard_pid=$!
pids+=("$xboard_pid")

board_log_has() {
    kill -0 "$xboard_pid" 2>/dev/null || fail "xboard ended early"
    grep -qF -- "$1" "$2" 2>/dev/null
}
wait_for 180 "the White board's report \"$capture_mark\"" \
    board_log_has "$capture_mark" "$work/board-white.log"
# Let the GUI draw what has arrived, with the board still thinking.
sleep 1

DISPLAY=":$display" import -window root "$work/shot.png"
convert "$work/shot.png" -strip "$output"
colours=$(convert "$output" -format '%k' info:)
[ "$colours" -gt 50 ] || fail "the picture has only $colours colours; is the screen empty?"
echo "== wrote $output ($(convert "$output" -format '%wx%h' info:), $colours colours)"
