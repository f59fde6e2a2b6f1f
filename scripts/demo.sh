#!/usr/bin/env bash
# The main job: sets up what it needs (scripts/setup.sh --demo), then shows
# on a simulated three-node cluster what the system is for: the cluster,
# its nodes, network and interfaces defined on every node; a verification;
# a node's /etc/hosts broken, the error found and repaired by the
# verification's corrective action; a command run on every node and a file
# copied between nodes through the node communication daemons.
#
# Each step starts with a line "== ..." that says what it does and why;
# command lines are shown as "nodeN$ command".  Output that is only
# summarised here is kept whole in build/demo.log.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

took() {
  local s=$((SECONDS - $1))
  if [ "$s" -ge 60 ]; then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi
}
step() { printf '\n== %s\n' "$*"; }

step "Setting up: the packages the main job needs, then a build of the system without its tests, installed into build/stage"
bash scripts/setup.sh --demo

stage="$PWD/build/stage"
sim="$PWD/build/tests/sim/cluster/clustersim"
log="$PWD/build/demo.log"
: > "$log"
state=$(mktemp -d "$PWD/build/demo-cluster.XXXXXX")
export CLUSTERSIM_STATE="$state"
cleanup() {
  "$sim" down >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

utilities=/usr/kw/sbin/cluster/utilities
mondra=/usr/kw/sbin/cluster/diag/mondra

# on <node> <command...>: shows the command as the node's prompt, runs it
# there; its output goes to the terminal.
on() {
  local node=$1; shift
  printf '%s$ %s\n' "$node" "$(shown "$@")"
  "$sim" run "$node" -- "$@"
}
# The words as a shell reads them back: quoted where they need it.
shown() {
  local out="" w
  for w in "$@"; do
    if [[ "$w" =~ ^[A-Za-z0-9_./:=,+-]+$ ]]; then out+=" $w"; else out+=" '${w//\'/\'\\\'\'}'"; fi
  done
  printf '%s' "${out# }"
}
# quiet <node> <command...>: runs it there with its output in build/demo.log.
quiet() {
  local node=$1; shift
  echo "==== $node\$ $*" >> "$log"
  "$sim" run "$node" -- "$@" < /dev/null >> "$log" 2>&1
}
# The verification's output without its progress lines and blank lines
# (build/demo.log keeps it whole).
no_progress() { tee -a "$log" | grep -v -e '^[[:space:]]*Completed [0-9]* percent' -e '^[[:space:]]*$' || true; }
# Only its errors, its corrective actions (a message of an action may span
# lines up to its closing quote) and its verdict.
findings() {
  tee -a "$log" | awk '
    open { print; if (index($0, "\047")) open = 0; next }
    /^(ERROR: |Starting Corrective Action|<[0-9][0-9]> |A corrective action has taken place|Verification has completed|Verification exiting)/ {
      print
      if ($0 ~ /^<[0-9][0-9]> / && gsub(/\047/, "\047") % 2 == 1) open = 1
    }'
}
# verify [options]: mondra on node1 through a filter; shows its exit status.
verify() {
  local filter=$1; shift
  local rc=0
  printf 'node1$ %s\n' "mondra${*:+ $*}"
  echo "==== node1\$ mondra $*" >> "$log"
  "$sim" run node1 -- "$mondra" "$@" > "$state/mondra.out" 2>&1 || rc=$?
  "$filter" < "$state/mondra.out"
  echo "mondra's exit status: $rc"
}

step "1. Three simulated nodes: each a network namespace with its own host name, address (192.0.2.11 to .13 on one network) and /etc, the installed tree read-only below a private layer"
"$sim" up -n 3 --stage "$stage"

step "2. On each node its subsystem controller starts the node communication daemon, which carries every exchange between nodes; it accepts only the addresses in its rhosts file, and runs as a cluster member only where the cluster manager (not part of this system) is installed, so each node gets an empty stand-in of it"
for n in node1 node2 node3; do
  quiet "$n" sh -c ': > /usr/kw/sbin/cluster/pilotd &&
    printf "192.0.2.11\n192.0.2.12\n192.0.2.13\n" > /usr/kw/sbin/cluster/etc/rhosts &&
    chmod 600 /usr/kw/sbin/cluster/etc/rhosts'
  on "$n" starttuq -s nodelinkdKW
done
for n in node1 node2 node3; do
  for _ in $(seq 100); do
    "$sim" run "$n" -- lstuq -s nodelinkdKW 2>/dev/null | grep -q ' active$' && break
    sleep 0.1
  done
  echo "$n: $("$sim" run "$n" -- lstuq -s nodelinkdKW | awk 'END { print $1 " is " $4 ", process " $3 }')"
done

step "3. This system does not distribute the configuration: each node is configured in turn with the same three commands (from $utilities), first node1"
echo "-- farm_define names the cluster and lists the definition, still without nodes"
on node1 $utilities/farm_define -n democluster 2>&1
echo "-- hbdriver_create defines the Ethernet network module with gratuitous ARP (-a 1), as a real Ethernet cluster has it: the verification checks the host table for the interfaces of such networks"
on node1 $utilities/hbdriver_create -n ether -D "Ethernet Protocol" -f 0 -a 1
echo "-- farm_alter finds the machine behind each name of -p through the daemons and adds a node for it, then collects every node's interfaces with the verification program (mondra -N) and adds the network with one boot interface per node; first it refreshes the local daemon (\"refresh nodelinkd!\", \"going on ...!\")"
on node1 $utilities/farm_alter -n democluster -p "node1 node2 node3" </dev/null 2>&1 | tee -a "$log" |
  grep -v -e '^[[:space:]]*Completed [0-9]* percent' -e '^[[:space:]]*$'

step "4. node2 and node3 run the same three commands; each ends with the same definition (their whole output is in build/demo.log)"
for n in node2 node3; do
  quiet "$n" $utilities/farm_define -n democluster
  quiet "$n" $utilities/hbdriver_create -n ether -D "Ethernet Protocol" -f 0 -a 1
  quiet "$n" $utilities/farm_alter -n democluster -p "node1 node2 node3"
  echo "$n: $("$sim" run "$n" -- $utilities/farm_overview 2>&1 | grep 'node(s) and')"
done

step "5. The verification reads some data through programs outside this system (the cluster manager's state, the host-table and client-list readers and others); each node gets the stand-ins the tests use, the default events with scripts that do nothing, and the user group \"orvex\""
standins="$PWD/tests/sim/standins/scripts"
for n in node1 node2 node3; do
  quiet "$n" sh -c "
    for s in reconf_apply journal_write remote_invoke bundlestate_show verb_dispatch; do
      cp '$standins/'\$s $utilities/\$s && chmod 755 $utilities/\$s
    done &&
    mkdir -p /usr/kw/sbin/cluster/diag /var/standin &&
    for s in nettable_probe namemap_scan roster_scan pulseaddr_audit blockpulse_find; do
      cp '$standins/'\$s /usr/kw/sbin/cluster/diag/\$s && chmod 755 /usr/kw/sbin/cluster/diag/\$s
    done &&
    mkdir -p /usr/sbin/gavo/bin && cp '$standins/wulksvcs' /usr/sbin/gavo/bin/wulksvcs &&
    chmod 755 /usr/sbin/gavo/bin/wulksvcs &&
    (grep -q '^orvex:' /etc/group || echo 'orvex:!:300:' >> /etc/group)"
  quiet "$n" sh -c "
    vyradd /usr/kw/sbin/cluster/etc/objrepos/event.stanza &&
    mkdir -p /usr/kw/sbin/cluster/events &&
    for e in \$(vyrget -q 'cmd like /usr/kw/sbin/cluster/events/*' ORVEXevent | sed -n 's/^[[:space:]]*cmd = //p' | tr -d '\"'); do
      [ -e \"\$e\" ] || { printf '#!/bin/sh\nexit 0\n' > \"\$e\" && chmod 755 \"\$e\"; }
    done"
done
echo "done on node1, node2 and node3"

step "6. Verify: mondra on node1 collects every node's data through the daemons and checks the nodes against the definition and each other. No error is expected; the warnings are advice for a real cluster (a second interface per network, a non-IP network, the client host list for client machines). Progress lines are left out here"
verify no_progress

step "7. Break a node the way real life does: node3's line disappears from node2's /etc/hosts"
on node2 sh -c "grep '^192.0.2.13[[:space:]]' /etc/hosts | sed 's/^/removing: /' && sed -i '/^192.0.2.13[[:space:]]/d' /etc/hosts"

step "8. Verify again: the error names the node and the file (only errors and the verdict are shown; the warnings are those of step 6)"
verify findings

step "9. Verify with corrective actions (-C yes): node2 backs up its /etc/hosts and adds the entry with the host-table program /usr/bin/qnametabedit; the verification then starts over, and in its second pass the client-list action fills every node's client host list (the warning of step 6; a list that did not exist has nothing to back up, hence the backup's FAIL, and is created)"
verify findings -C yes
on node2 sh -c "grep '^192.0.2.13[[:space:]]' /etc/hosts; ls /etc/hosts.[0-9]*"

step "10. Verify once more: clean"
verify findings

step "11. A command on every node, run from node1 through the daemons: the output and the exit status come back (an ordinary command runs as the user nobody)"
for n in node1 node2 node3; do
  on node1 $utilities/hostcmd_run "$n" hostname
done
rc=0
on node1 $utilities/hostcmd_run node3 sh -c "'echo from \$(hostname) as \$(id -un); exit 3'" || rc=$?
echo "hostcmd_run's exit status: $rc"

step "12. A file copied from node1 to node2 through the daemons, between directories of root's own that mktemp makes below /tmp (the copy service writes below /tmp and into a few product files only)"
from=$("$sim" run node1 -- mktemp -d)
to=$("$sim" run node2 -- mktemp -d)
on node1 sh -c "hostname > $from/hello && $utilities/file_transfer $from/hello node2:$to/from_node1"
on node2 cat "$to/from_node1"

step "Done in $(took "$started"); the simulated nodes are taken down (build/demo.log holds the output left out above)"
"$sim" down
