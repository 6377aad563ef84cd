#!/bin/sh
# Runs a test program in a network namespace of its own, with only its loopback interface up.
# The OSC service binds fixed ports, which another program on the machine (a plug-in open in a
# host, another checkout's tests) may hold as well; there, a datagram would reach whichever
# socket the system picks. Where no namespace can be made (no privilege for it), the program
# runs as it is and shares the machine's ports.
if unshare --net true 2> /dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi

echo "in_own_network.sh: no network namespace available; the OSC ports are the machine's" >&2
exec "$@"
