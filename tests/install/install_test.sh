#!/usr/bin/env bash
# `cmake --install` into a temporary prefix and the Debian package from the
# same rules: exactly the program, its desktop entry, its metainfo and its
# icons, each valid for the desktop's own checkers.
#   install_test.sh <build folder>
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

id=com.marrowvaleai.app
expected=(
  bin/marrowvale-ai
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
want=$(printf '%s\n' "${expected[@]}" | sort)

# A prefix with a space: the entry must still name the program it installed.
prefix="$tmp/home of user/.local"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"
got=$(cd "$prefix" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || fail "installed files differ:
$(diff <(echo "$want") <(echo "$got") || true)"
[ -x "$prefix/bin/marrowvale-ai" ] && [ ! -L "$prefix/bin/marrowvale-ai" ] ||
  fail "bin/marrowvale-ai is not a plain executable file"

entry=$prefix/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Name)" = "Marrowvale AI" ] || fail "Name=$(value Name)"
[ "$(value Comment)" = "Marrowvale AI Assistant (native desktop)" ] || fail "Comment=$(value Comment)"
[ "$(value Icon)" = "$id" ] || fail "Icon=$(value Icon)"
[ "$(value Terminal)" = false ] || fail "Terminal=$(value Terminal)"
[ "$(value StartupWMClass)" = "$id" ] || fail "StartupWMClass=$(value StartupWMClass)"
[ -n "$(value Categories)" ] || fail "no Categories"
# The quoted form of the desktop entry format for a path with a space.
[ "$(value Exec)" = "\"$prefix/bin/marrowvale-ai\"" ] || fail "Exec=$(value Exec)"

appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli refused the metainfo"

for size in 16 24 32 48 64 128 256 512; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

# The package: its files are the installed ones under /usr, and its control
# file names it, with the dependencies dpkg-shlibdeps found.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
deb=$tmp/package/marrowvale-ai_2.3.1_amd64.deb
[ -f "$deb" ] || fail "no marrowvale-ai_2.3.1_amd64.deb: $(ls "$tmp/package")"
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
[ "$listed" = "$want" ] || fail "the package lists other files:
$(diff <(echo "$want") <(echo "$listed") || true)"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marrowvale-ai ] || fail "Package: $(field Package)"
[ "$(field Version)" = 2.3.1 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Description)" = "Marrowvale AI Assistant (native desktop)" ] ||
  fail "Description: $(field Description)"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsodium23 libsecret-1-0; do
  field Depends | tr ',' '\n' | grep -q "^ *$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/applications/$id.desktop" |
  grep -qx 'Exec=/usr/bin/marrowvale-ai' || fail "the package's entry does not start /usr/bin/marrowvale-ai"
echo "install and package hold exactly the ${#expected[@]} files, valid and named"
