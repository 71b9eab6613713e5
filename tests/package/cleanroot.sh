#!/usr/bin/env bash
# The package in a clean Debian 12 root, as a new user gets it: mmdebstrap
# makes a root with nothing but the essential packages and apt, apt installs
# the .deb there without recommended packages (so only its declared
# dependencies come in), and inroot.sh uses it. Screenshots of the window
# go to OUT_DIR/package-*.png. The root (about 450 MB once the package is in)
# is removed whatever happens.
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

shots="window about startfailure"
mmdebstrap --variant=apt bookworm "$work/root" \
    --customize-hook="copy-in $deb $here/inroot.sh $here/inwindow.sh $data/cd4-mini.wav $data/cd4-mini.T0-G0-L1-R1.raw /tmp" \
    --customize-hook="chroot \"\$1\" sh /tmp/inroot.sh /tmp/$(basename "$deb")" \
    --customize-hook="copy-out $(for shot in $shots; do printf '/tmp/%s.xwd /tmp/%s.windows ' "$shot" "$shot"; done) $work"

# Each picture cut to the program's windows on the virtual screen.
mkdir -p "$out"
for shot in $shots; do
    read -r left top width height < <(awk '{
        for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+$/) { g = $i; break }
        split(g, p, /[x+]/); x = p[3]; y = p[4]; r = x + p[1]; b = y + p[2]
        if (NR == 1 || x < l) l = x; if (NR == 1 || y < t) t = y
        if (NR == 1 || r > R) R = r; if (NR == 1 || b > B) B = b
    } END { print l, t, R - l, B - t }' "$work/$shot.windows")
    xwdtopnm "$work/$shot.xwd" 2>/dev/null |
        pnmcut -left "$left" -top "$top" -width "$width" -height "$height" |
        pnmtopng >"$out/package-$shot.png"
done
echo "cleanroot: passed in $((SECONDS - start)) s; screenshots: $out/package-{${shots// /,}}.png"
