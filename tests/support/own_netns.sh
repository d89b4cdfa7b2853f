#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only the loopback
# up. WebKitWebDriver and the harness pick ports by binding port 0, closing
# it and passing the number on; in a namespace of its own, nothing but the
# test's own processes can take such a port in between. The command itself
# runs in the namespace (exec, same PID), so what it starts is there too:
# Xvfb and the session bus listen on abstract sockets, which are per
# namespace, and must be started inside.
#
#   own_netns.sh CMD [ARGS...]
#
# Without root, or where unshare is refused, the command runs as it is.
set -uo pipefail

if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_netns.sh "$@"
fi
exec "$@"
