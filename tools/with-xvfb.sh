#!/bin/sh
# Runs a command with a display: the caller's, or a private Xvfb started for it.
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
for n in $(seq 90 140); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pid=$!
  i=0
  while [ $i -lt 50 ] && [ ! -e /tmp/.X11-unix/X$n ]; do sleep 0.1; i=$((i+1)); done
  if kill -0 $pid 2>/dev/null; then
    DISPLAY=:$n "$@"
    rc=$?
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    exit $rc
  fi
done
echo "with-xvfb: could not start Xvfb" >&2
exit 1
