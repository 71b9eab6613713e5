#!/bin/sh
# Every program answers --version with "<name> <version>" and the SPDX
# licence line, exit status 0, without a display (the window too).
#   versions.sh VERSION PROGRAM...
set -u
version=$1
shift
status=0
for program in "$@"; do
    name=$(basename "$program")
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)
    code=$?
    first=$(printf '%s\n' "$answer" | sed -n 1p)
    if [ "$code" -ne 0 ] || [ "$first" != "$name $version" ] ||
        ! printf '%s\n' "$answer" | grep -qx 'SPDX-License-Identifier: GPL-3.0-or-later'; then
        printf '%s --version: exit status %s, expected "%s %s" and the licence line; it said:\n%s\n' \
            "$name" "$code" "$name" "$version" "$answer"
        status=1
    fi
done
exit $status
