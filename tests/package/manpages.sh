#!/bin/sh
# Every program's manual page renders without a warning from man and groff
# and holds the sections a user turns to first: what the options do, worked
# examples and what to do when it goes wrong.
#   manpages.sh PAGE...
set -u
status=0
for page in "$@"; do
    name=$(basename "$page")
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s: man warns:\n%s\n' "$name" "$warnings"
        status=1
    fi
    for section in OPTIONS EXAMPLES TROUBLESHOOTING '"SEE ALSO"'; do
        if ! grep -qx ".SH $section" "$page"; then
            printf '%s: no %s section\n' "$name" "$section"
            status=1
        fi
    done
done
exit $status
