#!/usr/bin/env bash
# Sets everything up and runs the main job on the installed tree: a simulated
# three-node cluster on this machine (tests/sim/cluster), the node
# communication daemon started by each node's controller, the cluster, its
# nodes and its network discovered on every node in turn with farm_alter, a
# command run on every node, a file copied from node1 through the daemons,
# the default events loaded, the cluster verified by mondra on node1, and
# everything torn down again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

stage="$PWD/build/stage"
sim="$PWD/build/tests/sim/cluster/clustersim"
state=$(mktemp -d)
export CLUSTERSIM_STATE="$state"
cleanup() {
  "$sim" down >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

echo "+ clustersim up -n 3"
"$sim" up -n 3 --stage "$stage"

# The network interface module of the simulated networks, on every node.
# The cluster manager is not part of this system; the daemon runs as a
# cluster member only where it is installed, so each node gets a stand-in.
# Each node's peer list names the nodes it accepts connections from.
utilities=/usr/kw/sbin/cluster/utilities
for n in node1 node2 node3; do
  printf 'ORVEXnim:\n\tname = ether\n\tdesc = "Ethernet Protocol"\n\taddrtype = 0\n' |
    "$sim" run "$n" -- sh -c 'cat > /tmp/nim.stanza && vyradd /tmp/nim.stanza'
  "$sim" run "$n" -- sh -c ': > /usr/kw/sbin/cluster/pilotd &&
    printf "192.0.2.11\n192.0.2.12\n192.0.2.13\n" > /usr/kw/sbin/cluster/etc/rhosts &&
    chmod 600 /usr/kw/sbin/cluster/etc/rhosts'
done
for n in node1 node2 node3; do
  echo "+ $n: starttuq -s nodelinkdKW"
  "$sim" run "$n" -- starttuq -s nodelinkdKW
done
sleep 1
for n in node1 node2 node3; do
  echo "+ $n: lstuq -s nodelinkdKW"
  "$sim" run "$n" -- lstuq -s nodelinkdKW
done

# The cluster, its nodes and its network, discovered on every node in turn
# by farm_alter from the nodes' names: it reaches each machine through the
# daemons, adds a node per machine, harvests every node's interfaces with
# the verification ("mondra -Nv") and adds the harvested network with a
# boot interface per node.
for n in node1 node2 node3; do
  echo "+ $n: farm_alter -n democluster -p \"node1 node2 node3\""
  "$sim" run "$n" -- $utilities/farm_alter -n democluster -p 'node1 node2 node3' </dev/null 2>&1 |
    sed '/^refresh nodelinkd!$/d; /^going on/d'
done
echo "+ node2: host_define -l"
"$sim" run node2 -- $utilities/host_define -l
echo "+ node2: vyrget -q \"name = node3\" ORVEXnode"
"$sim" run node2 -- vyrget -q "name = node3" ORVEXnode
echo "+ node1: topo_report"
"$sim" run node1 -- $utilities/topo_report

# A command on every node, run from node1 through the node daemons.
for n in node1 node2 node3; do
  echo "+ node1: hostcmd_run $n hostname"
  "$sim" run node1 -- /usr/kw/sbin/cluster/utilities/hostcmd_run "$n" hostname
done
echo "+ node1: hostcmd_run node3 sh -c 'echo from \$(hostname) as \$(id -un); exit 3'"
"$sim" run node1 -- /usr/kw/sbin/cluster/utilities/hostcmd_run node3 sh -c "'echo from \$(hostname) as \$(id -un); exit 3'" ||
  echo "exit status $?"
echo "+ node1: file_transfer /tmp/hello node2:/tmp/from_node1; node2: cat /tmp/from_node1"
"$sim" run node1 -- sh -c 'hostname > /tmp/hello && /usr/kw/sbin/cluster/utilities/file_transfer /tmp/hello node2:/tmp/from_node1'
"$sim" run node2 -- cat /tmp/from_node1

# The verification, run on node1 over every node through the daemons.  The
# nodes get what a verified cluster has: the stand-ins of the outside
# programs the collectors and the run start, and the group "orvex".
standins="$PWD/tests/sim/standins/scripts"
for n in node1 node2 node3; do
  "$sim" run "$n" -- sh -c "
    for s in reconf_apply journal_write remote_invoke bundlestate_show verb_dispatch; do
      cp '$standins/'\$s /usr/kw/sbin/cluster/utilities/\$s && chmod 755 /usr/kw/sbin/cluster/utilities/\$s
    done &&
    mkdir -p /usr/kw/sbin/cluster/diag /var/standin &&
    for s in nettable_probe namemap_scan roster_scan pulseaddr_audit blockpulse_find; do
      cp '$standins/'\$s /usr/kw/sbin/cluster/diag/\$s && chmod 755 /usr/kw/sbin/cluster/diag/\$s
    done &&
    mkdir -p /usr/sbin/gavo/bin && cp '$standins/wulksvcs' /usr/sbin/gavo/bin/wulksvcs &&
    chmod 755 /usr/sbin/gavo/bin/wulksvcs &&
    (grep -q '^orvex:' /etc/group || echo 'orvex:!:300:' >> /etc/group)"
  # The default events (their scripts are outside this system: each gets a
  # stand-in that does nothing); the verification's log location comes with
  # the installation.
  "$sim" run "$n" -- sh -c "
    vyradd /usr/kw/sbin/cluster/etc/objrepos/event.stanza >/dev/null &&
    mkdir -p /usr/kw/sbin/cluster/events &&
    for e in \$(vyrget -q 'cmd like /usr/kw/sbin/cluster/events/*' ORVEXevent | sed -n 's/^[[:space:]]*cmd = //p' | tr -d '\"'); do
      [ -e \"\$e\" ] || { printf '#!/bin/sh\nexit 0\n' > \"\$e\" && chmod 755 \"\$e\"; }
    done"
done
echo "+ node1: mondra"
rc=0
"$sim" run node1 -- /usr/kw/sbin/cluster/diag/mondra || rc=$?
echo "mondra exit status $rc"
echo "+ node1: the summary of /var/orvex/mondraify/mondraify.log; ls /var/orvex/mondraify/pass"
"$sim" run node1 -- sh -c 'sed -n "/SUMMARY REPORT/,\$p" /var/orvex/mondraify/mondraify.log; ls /var/orvex/mondraify/pass'

# The daemons' logs, where they have written some.
for n in node1 node2 node3; do
  "$sim" run "$n" -- sh -c \
    "for f in /var/orvex/nodelinkd/*.log; do [ -s \"\$f\" ] && sed 's/^/$n: /' \"\$f\" | tail -n 5; done; true"
done

echo "+ clustersim down"
"$sim" down
