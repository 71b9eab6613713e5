#!/usr/bin/env bash
# The package in a clean Debian 12 root, as a new user gets it: mmdebstrap
# makes a root with nothing but the essential packages and apt, apt installs
# the .deb there without recommended packages (so only its declared
# dependencies come in), and inroot.sh uses it. The window's screenshot is
# written to OUT_DIR/package-window.png. The root (about 170 MB) is removed
# whatever happens.
#   cleanroot.sh DEB TEST_DATA_DIR OUT_DIR
set -euo pipefail
deb=$1 data=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
start=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvane-cleanroot.XXXXXX")
chmod 755 "$work"  # apt downloads as _apt into the root
# mmdebstrap unmounts what it mounted in the root before it exits; should
# anything be left mounted after all, --one-file-system keeps rm out of it.
trap 'rm -rf --one-file-system "$work"' EXIT

mmdebstrap --variant=apt bookworm "$work/root" \
    --customize-hook="copy-in $deb $here/inroot.sh $data/cd4-mini.wav $data/cd4-mini.T0-G0-L1-R1.raw /tmp" \
    --customize-hook="chroot \"\$1\" sh /tmp/inroot.sh /tmp/$(basename "$deb")" \
    --customize-hook="copy-out /tmp/window.xwd /tmp/window.geometry $work"

# The window alone, cut out of the virtual screen.
geometry() { awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }' "$work/window.geometry"; }
mkdir -p "$out"
xwdtopnm "$work/window.xwd" 2>/dev/null |
    pnmcut -left "$(geometry 'Absolute upper-left X')" -top "$(geometry 'Absolute upper-left Y')" \
        -width "$(geometry 'Width')" -height "$(geometry 'Height')" |
    pnmtopng > "$out/package-window.png"
echo "cleanroot: passed in $((SECONDS - start)) s; the window: $out/package-window.png"
