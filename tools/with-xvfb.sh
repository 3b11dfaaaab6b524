#!/bin/sh
# Runs a command with a display: the caller's, or a private Xvfb started for it.
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
# Xvfb picks a free display number itself and writes it once it accepts clients, so runs
# started at the same moment never end up sharing (and then killing) one server.
# -noreset: by default the server resets whenever its last client leaves, and drops every
# client that connects meanwhile, so a test starting just as the others ended failed at
# random (more often on a loaded machine, where the reset takes longer).
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$number"' EXIT
trap 'exit 143' TERM INT HUP
i=0
while [ $i -lt 100 ] && [ ! -s "$number" ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done
n=$(cat "$number")
if [ -z "$n" ]; then
  echo "with-xvfb: could not start Xvfb" >&2
  exit 1
fi
DISPLAY=:$n "$@"
