#!/bin/sh
# Runs inside the clean root under xvfb-run, whose screen Xvfb keeps in
# /tmp/fb/Xvfb_screen0: opens the window, then Help, About Zelvane, then
# File, Start (which fails: there is no sound server, and the window must say
# so). For each, /tmp/NAME.xwd holds the screen and /tmp/NAME.windows the
# program's windows on it (xwininfo's lines), for window, about and
# startfailure.
set -eu
# On Xvfb through X11, whatever the test's own environment says.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Until NAME is the title of COUNT (default 1) of the program's windows.
waitfor() {
    tries=0
    until [ "$(xwininfo -root -tree | grep -c "\"$1\": (\"zelvane\" \"Zelvane\")")" -eq "${2:-1}" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 600 ] || ! kill -0 "$window" 2>/dev/null; then
            echo "not ${2:-1} windows \"$1\" within a minute"
            xwininfo -root -tree
            exit 1
        fi
        sleep 0.1
    done
}

shoot() {
    sleep 1  # time to paint
    xwininfo -root -tree | grep '("zelvane" "Zelvane")' >"/tmp/$1.windows"
    cp /tmp/fb/Xvfb_screen0 "/tmp/$1.xwd"
}

# Keys for the window's menu bar: Alt selects its first menu.
menukeys() {
    xdotool windowfocus --sync "$main"
    xdotool key alt
    sleep 0.3
    xdotool key "$@"
}

zelvane & window=$!
waitfor Zelvane
main=$(xdotool search --onlyvisible --name '^Zelvane$' | head -n 1)
shoot window

menukeys Left Return Return  # Help, the last menu; About Zelvane
waitfor "About Zelvane"
shoot about
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^About Zelvane$' | head -n 1)" key Escape
waitfor "About Zelvane" 0

menukeys Return Return  # File; Start
waitfor Zelvane 2
shoot startfailure

kill "$window"
wait "$window" || true
