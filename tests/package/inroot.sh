#!/bin/sh
# Runs as root inside the clean root (cleanroot.sh), from /tmp, which holds
# the package, the golden capture and its golden decode: installs the package
# and uses it as a new user would; inwindow.sh leaves the screenshots.
#   inroot.sh DEB
set -eu
deb=$1
cd /tmp
export DEBIAN_FRONTEND=noninteractive

step() { printf '== %s\n' "$*"; }

step "apt-get install $deb (no recommended packages)"
apt-get install -y -q --no-install-recommends "$deb" >apt.log 2>&1 || { cat apt.log; exit 1; }
echo "installed: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' apt.log | tr '\n' ' ')"

step "zelvane-decode --version"
zelvane-decode --version >version.txt
cat version.txt
grep -q '^zelvane-decode [0-9]' version.txt
grep -qx 'SPDX-License-Identifier: GPL-3.0-or-later' version.txt

# The golden output is the standard chain's; where the aligned matrix is the
# default, --standard asks for the standard one.
step "decode the golden capture"
standard=
if zelvane-decode --help | grep -q -- '--standard'; then standard=--standard; fi
zelvane-decode $standard --quiet --threshold 0 --gain 0 --sep-left 1 --sep-right 1 cd4-mini.wav decoded.wav
# The samples are the file's last bytes, after the header.
tail -c "$(wc -c <cd4-mini.T0-G0-L1-R1.raw)" decoded.wav | cmp - cd4-mini.T0-G0-L1-R1.raw
echo "identical to the golden decode"

step "zelvane-live --list-devices (no sound server here)"
zelvane-live --list-devices >devices.txt 2>&1 || true
cat devices.txt
grep -q 'no sound server' devices.txt

step "the window under Xvfb: as it opens, Help, About Zelvane, and File, Start"
apt-get install -y -q --no-install-recommends xvfb xauth x11-utils xdotool >apt.log 2>&1 || { cat apt.log; exit 1; }
mkdir -p fb
xvfb-run -a -s "-screen 0 800x600x24 -fbdir /tmp/fb" sh /tmp/inwindow.sh
