#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` from the build makes
# rutline_VERSION_amd64.deb holding the install tree under /usr, with the
# library dependencies read from the binaries; unpacked with `dpkg -x` into a
# scratch root, its runner races 10 s from "/" with a fresh home.
#   debian_package.sh BUILD_FOLDER PACKAGE_VERSION
set -uo pipefail
build=$1 version=$2
work=$(mktemp -d /tmp/rutline-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
fail() { echo "FAIL - $1"; failed=$((failed + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

deb=$work/rutline_${version}_amd64.deb
if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || [ ! -f "$deb" ]; then
  cat "$work/cpack.log"
  ls "$work"
  echo "0 passed, 1 failed"
  exit 1
fi
ok "cpack made $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/rutline ./usr/bin/rutline-sim ./usr/bin/rutline-server \
            ./usr/share/rutline/veviredoze/terrain.hf ./usr/share/rutline/veviredoze/lines_expert \
            ./usr/share/applications/org.rutline.Rutline.desktop \
            ./usr/share/metainfo/org.rutline.Rutline.metainfo.xml \
            ./usr/share/icons/hicolor/64x64/apps/org.rutline.Rutline.png \
            ./usr/share/icons/hicolor/256x256/apps/org.rutline.Rutline.png \
            ./usr/share/man/man6/rutline.6 ./usr/share/man/man6/rutline-sim.6 ./usr/share/man/man6/rutline-server.6 \
            "./usr/lib/systemd/system/rutline-server@.service"; do
  check "the package holds $path" grep -qxF "$path" "$work/contents"
done

# Dependencies read from the binaries: the libraries they link.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libode libsdl2 libpng16 libopengl0 libc6 libstdc++6; do
  check "the package depends on $library" grep -q "\b$library" <<<"$depends"
done
check "the package is in the games section" test "$(dpkg-deb -f "$deb" Section)" = games

root=$work/root
dpkg -x "$deb" "$root"
check "the unpacked unit starts /usr/bin/rutline-server" \
  grep -qx "ExecStart=/usr/bin/rutline-server --port %i" "$root/usr/lib/systemd/system/rutline-server@.service"
out=$(cd / && env -i HOME="$work/home" PATH=/usr/bin:/bin "$root/usr/bin/rutline-sim" --seconds 10 --seed 1 \
      --riders 2 --robots 2 --quiet 2>"$work/sim.err")
status=$?
check "the unpacked runner races 10 s on veviredoze" \
  test $status -eq 0 -a "$(grep -E '^(track|tics): ' <<<"$out" | tr '\n' ' ')" = "track: veviredoze tics: 1280 "
[ -s "$work/sim.err" ] && { echo "runner's messages:"; cat "$work/sim.err"; }

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
