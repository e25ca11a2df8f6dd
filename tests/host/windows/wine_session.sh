#!/usr/bin/env bash
# Runs Windows test programs under Wine, on a virtual X server, with a private Wine prefix and
# without a network. CTest calls it three ways:
#   wine_session.sh start STATE_DIR         starts Xvfb and Wine's server, making the prefix once
#   wine_session.sh run STATE_DIR PROGRAM [ARGUMENTS...]
#   wine_session.sh stop STATE_DIR          ends the two
# STATE_DIR (under the build folder) holds the prefix, a private home and what start left for
# the others. Everything Wine runs sees no network interface but its own loopback where the
# machine lets us make a network namespace, so nothing can leave the machine; Wine is also
# told not to fetch its Mono and Gecko add-ons, and not to write menu entries.
set -euo pipefail

command=$1
state=$(realpath -m "$2")
shift 2

wine=${OSTREL_WINE64:-/usr/lib/wine/wine64}
wineserver=${OSTREL_WINESERVER:-/usr/lib/wine/wineserver}

export WINEPREFIX=$state/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine links the user's own folders into a new prefix: give it a home of its own.
export HOME=$state/home

# Without a network: as root a plain network namespace, otherwise one inside a user
# namespace that keeps our user id (Wine checks who owns the prefix). Its own loopback is
# up, for tests that talk to themselves over 127.0.0.1.
with_loopback='ip link set lo up 2>/dev/null || true; exec "$@"'
isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c "$with_loopback" isolated "$@"
  elif unshare -n --map-current-user true 2>/dev/null; then
    unshare -n --map-current-user sh -c "$with_loopback" isolated "$@"
  else
    echo "wine_session: no network namespace here; running without one" >&2
    "$@"
  fi
}

# The path Windows programs see for a file of ours (Wine's drive Z: is the root).
winepath_of() {
  echo "Z:$(realpath "$1" | tr / '\\')"
}

# Ends a process this script started and recorded in $state/NAME.pid, if it still runs.
end_recorded() {
  local file=$state/$1.pid
  if [ -f "$file" ]; then
    local pid
    pid=$(cat "$file")
    if [ -r "/proc/$pid/cmdline" ] && grep -qa "$2" "/proc/$pid/cmdline"; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
  fi
}

case $command in
  start)
    mkdir -p "$state/home"
    end_recorded xvfb Xvfb
    "$wineserver" -k 2>/dev/null || true

    # A display of our own; Xvfb names a free one on descriptor 3 once it listens.
    rm -f "$state/display"
    setsid Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp \
      </dev/null >"$state/xvfb.log" 2>&1 3>"$state/display" &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      [ -s "$state/display" ] && break
      sleep 0.1
    done
    [ -s "$state/display" ] || { echo "wine_session: Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    export DISPLAY=:$(tr -d '\n' <"$state/display")

    started=$(date +%s%N)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      isolated "$wine" wineboot --init >"$state/wineboot.log" 2>&1
      # There is no window manager on the virtual display: Wine draws the frames itself
      # and, hiding a window, does not wait for one to answer.
      printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' \
        '"Decorated"="N"' '"Managed"="N"' >"$state/x11-driver.reg"
      isolated "$wine" regedit /S "$(winepath_of "$state/x11-driver.reg")" >/dev/null 2>&1
      # Until the server has written the new prefix out.
      "$wineserver" -w
    fi
    # A server kept running until stop, so the tests do not each pay for Wine's start; it
    # must be started so (a server already running is not made persistent afterwards).
    # Then Wine's services and desktop, with their output in a log of ours.
    isolated "$wineserver" -p </dev/null >/dev/null 2>&1
    isolated "$wine" wineboot >>"$state/wineboot.log" 2>&1
    echo "wine_session: Wine ready in $(( ($(date +%s%N) - started) / 1000000 )) ms"
    ;;

  run)
    [ -s "$state/display" ] || { echo "wine_session: not started" >&2; exit 1; }
    export DISPLAY=:$(tr -d '\n' <"$state/display")
    # Screenshots go where the caller asked, as a path Windows programs understand.
    if [ -n "${OSTREL_SCREENSHOTS:-}" ]; then
      mkdir -p "$OSTREL_SCREENSHOTS"
      OSTREL_SCREENSHOTS=$(winepath_of "$OSTREL_SCREENSHOTS")
      export OSTREL_SCREENSHOTS
    fi
    isolated "$wine" "$@"
    ;;

  stop)
    "$wineserver" -k 2>/dev/null || true
    end_recorded xvfb Xvfb
    ;;

  *)
    echo "usage: wine_session.sh start|run|stop STATE_DIR [PROGRAM ARGUMENTS...]" >&2
    exit 2
    ;;
esac
