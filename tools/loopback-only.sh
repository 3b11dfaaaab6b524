#!/bin/sh
# Runs a command in a network namespace of its own that holds only loopback (brought up),
# so that anything it sends to another address fails at once instead of leaving the
# machine, and its servers never meet another run's. Making the namespace takes root (or
# CAP_SYS_ADMIN) and ip from iproute2; without them the command runs on the machine's
# own network, and says so.
if [ "${CW_LOOPBACK_ONLY:-}" = 1 ]; then
  exec "$@"  # already inside one
fi
if command -v ip >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
  echo "loopback-only: running in a network namespace that holds only loopback" >&2
  exec unshare --net sh -c 'ip link set lo up && CW_LOOPBACK_ONLY=1 exec "$@"' loopback-only "$@"
fi
echo "loopback-only: cannot make a network namespace here (needs root or CAP_SYS_ADMIN, and ip);" \
  "running on this machine's network" >&2
exec "$@"
