#!/usr/bin/env bash
# Sets everything up and runs the main job on the installed tree: a fresh
# configuration repository, objects added from a stanza file with vyradd and
# listed with vyrget.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

stage="$PWD/build/stage"
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
cp -a "$stage/etc/kw/objrepos/." "$repo/"
export VYRDIR="$repo"
export LD_LIBRARY_PATH="$stage/usr/kw/lib"

cat > "$repo/demo.stanza" <<'STANZA'
ORVEXcluster:
	id = 1
	name = "democluster"
	nodename = "alpha"
	sec_level = "Standard"

ORVEXnode:
	name = "alpha"
	object = "COMMUNICATION_PATH"
	value = "192.0.2.11"
	node_id = 1
	node_handle = 1

ORVEXnode:
	name = "beta"
	object = "COMMUNICATION_PATH"
	value = "192.0.2.12"
	node_id = 2
	node_handle = 2
STANZA
echo "+ vyradd demo.stanza"
"$stage/usr/bin/vyradd" "$repo/demo.stanza"
echo "+ vyrget ORVEXcluster"
"$stage/usr/bin/vyrget" ORVEXcluster
echo "+ vyrget -q \"name = beta\" ORVEXnode"
"$stage/usr/bin/vyrget" -q "name = beta" ORVEXnode
