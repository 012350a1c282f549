#!/usr/bin/env bash
# The install tree: `cmake --install BUILD --prefix P` into a scratch prefix
# gives the three programs, the data they find from any working folder with
# no setting, a desktop entry and metadata that validate, the icons, manual
# pages that render and list every option --help lists, and the server's
# unit. Then the server's and the data's components alone, as the container
# image installs them, run a server.
#   install_tree.sh BUILD_FOLDER APP_ID
set -uo pipefail
build=$1 app_id=$2
work=$(mktemp -d /tmp/rutline-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
P=$work/prefix
passed=0 failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
fail() { echo "FAIL - $1"; failed=$((failed + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
# Runs a command silently, showing its output when it fails.
quiet() { "$@" >"$work/quiet.out" 2>&1 || { cat "$work/quiet.out"; return 1; }; }
# A fresh home and no other setting: only the headless SDL drivers.
clean_env() { env -i HOME="$1" PATH=/usr/bin:/bin SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "${@:2}"; }
# The width and height of a PNG file from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }

if ! cmake --install "$build" --prefix "$P" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi

# --- The tree ------------------------------------------------------------------
for program in rutline rutline-sim rutline-server; do
  check "bin/$program is installed and runs" test -x "$P/bin/$program"
done
check "the data tree holds the default track" test -f "$P/share/rutline/veviredoze/terrain.hf"
check "the data tree holds its robot lines" test -s "$P/share/rutline/veviredoze/lines_expert"
elf=$(find "$P/share/rutline" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF && echo "$1"' _ {} \; | head -3)
check "no program is copied into the data tree${elf:+: $elf}" test -z "$elf"

desktop=$P/share/applications/$app_id.desktop
metainfo=$P/share/metainfo/$app_id.metainfo.xml
check "the desktop entry is valid" desktop-file-validate "$desktop"
check "the desktop entry starts rutline" grep -qx "Exec=rutline %f" "$desktop"
check "the desktop entry names the installed icon" grep -qx "Icon=$app_id" "$desktop"
check "the metadata is valid" quiet appstreamcli validate --no-net "$metainfo"
for tag in '<screenshot type="default">' '<content_rating type="oars-1.1"' '<release version="'; do
  check "the metadata holds $tag" grep -qF "$tag" "$metainfo"
done
for size in 64 128 256; do
  icon=$P/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  check "icon ${size}x$size" test "$(png_size "$icon" 2>/dev/null)" = "${size}x$size"
done

# --- Manual pages and --help ------------------------------------------------------
for program in rutline rutline-sim rutline-server; do
  page=$P/share/man/man6/$program.6
  rendered=$work/$program.txt
  LC_ALL=C MANWIDTH=120 man --warnings -l "$page" >"$rendered" 2>"$work/man.err"
  check "$program.6 renders without a warning" test ! -s "$work/man.err"
  check "$program.6 has its name line" grep -q "^ *$program - " "$rendered"
  clean_env "$work/home-help" "$P/bin/$program" --help >"$work/help.txt" 2>&1
  check "$program --help ends with status 0" test $? -eq 0
  check "$program --help starts with its usage" grep -q "^Usage: $program " "$work/help.txt"
  # Every option --help names is in the page, and the page names no other.
  grep -o '^  --[a-z-]*' "$work/help.txt" | sort -u >"$work/help.names"
  sed -n '/^OPTIONS/,/^[A-Z]/p' "$rendered" | grep -o '^ *--[a-z-]*' | tr -d ' ' | sort -u >"$work/page.names"
  sed -i 's/^ *//' "$work/help.names"
  check "$program: --help and the page list the same $(wc -l <"$work/help.names") options" \
    diff "$work/help.names" "$work/page.names"
  version=$(clean_env "$work/home-help" "$P/bin/$program" --version)
  check "$program --version ends with status 0 and names the version" \
    test "$?" -eq 0 -a "$version" = "$program 2021-03-31-1566 snapshot"
  clean_env "$work/home-bad" "$P/bin/$program" --bogus >/dev/null 2>"$work/bad.err"
  status=$?
  check "$program refuses an unknown option" test $status -ne 0 -a -n "$(grep -F "bad option '--bogus'" "$work/bad.err")"
done
check "--help created no home folder" test ! -e "$work/home-help"

# --- The installed programs find their data from "/" -------------------------------
out=$(cd / && clean_env "$work/home-sim" "$P/bin/rutline-sim" --seconds 2 --seed 1 --quiet 2>"$work/sim.err")
check "the installed runner races on veviredoze from /" \
  test "$(grep -E '^(track|tics): ' <<<"$out" | tr '\n' ' ')" = "track: veviredoze tics: 256 "

# The game: started from "/" with a fresh home, ended by SIGTERM once loaded.
home=$work/home-game
log=$home/.local/share/Rutline/lastlog.txt
(cd / && exec env -i HOME="$home" PATH=/usr/bin:/bin SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  "$P/bin/rutline" --debug --nosound --width 160 --height 120 >/dev/null 2>"$work/game.err") &
game=$!
for _ in $(seq 600); do
  grep -q "Loading bikes" "$log" 2>/dev/null && break
  kill -0 $game 2>/dev/null || break
  sleep 0.1
done
kill -TERM $game 2>/dev/null
wait $game
status=$?
check "the installed game ends with status 0 on SIGTERM" test $status -eq 0
check "the installed game loads veviredoze from / with no setting" grep -q "Loading 'veviredoze'" "$log"

# --- The server's unit -------------------------------------------------------------
unit=$P/lib/systemd/system/rutline-server@.service
check "the unit starts the installed server" grep -qx "ExecStart=$P/bin/rutline-server --port %i" "$unit"
for line in DynamicUser=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes \
            Restart=on-failure "StateDirectory=rutline-server/%i"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # The unit's documentation link needs the installed page.
  check "systemd-analyze verify accepts the unit" env MANPATH="$P/share/man" systemd-analyze verify "$unit"
else
  echo "ok - systemd-analyze verify # SKIP no systemd here"
fi

# --- The server and the data alone, as the container image installs them ---------
stage=$work/stage
for component in server data; do
  DESTDIR=$stage cmake --install "$build" --prefix /usr --component $component >/dev/null
done
check "the server's components hold no game" test ! -e "$stage/usr/bin/rutline" -a -x "$stage/usr/bin/rutline-server"
out=$(cd / && env -i HOME="$work/home-server" RUTLINE_SERVER_PORT=0 RUTLINE_SERVER_SECONDS=1 \
      "$stage/usr/bin/rutline-server" 2>"$work/server.err")
status=$?
check "the staged server takes its port from the environment and ends by itself" \
  test $status -eq 0 -a -n "$(grep -E '^listening 127\.0\.0\.1:[1-9][0-9]*$' <<<"$out")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
