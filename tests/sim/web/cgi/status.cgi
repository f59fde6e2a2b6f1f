#!/bin/bash
# Status page: mode=m|M, node=, query=; the report inside <pre>.  A query
# that fails says so on the page, with portal_run's status and what it (or
# the program it became) wrote on standard error, which still goes to the
# server's log as well.
. "$(dirname "$0")/qdx_cgi.sh"
flag=-m
[ "$(param mode)" = M ] && flag=-M
node=$(param node)
query=$(param query)
# Standard error, then the status and the report, apart by unit separators
# (shell only: no temporary file, no program of the page's own).
sep=$'\x1f'
all=$( { out=$("$PORTAL" $flag -n "$node" -e "$query" 2>&5); rc=$?; printf '%s%s%s%s' "$sep" "$rc" "$sep" "$out"; } 5>&1 )
err=${all%%"$sep"*}
rest=${all#*"$sep"}
rc=${rest%%"$sep"*}
out=${rest#*"$sep"}
[ -n "$err" ] && printf '%s\n' "$err" >&2
echo "X-Portal-Status: $rc"
echo "Content-Type: text/html"
echo
failure=
if [ "$rc" != 0 ]; then
  failure="<p id=\"failure\">The status query failed (status $rc).</p>
<pre id=\"reason\">$(html_escape "${err:-no reason given}")</pre>"
fi
cat <<PAGE
<!DOCTYPE html>
<html><head><title>Cluster status</title>
<style>body { margin: 16px; background: #fff; color: #000; font: 14px "DejaVu Sans", sans-serif; }
h1 { font-size: 18px; } pre { font: 13px "DejaVu Sans Mono", monospace; border: 1px solid #888; padding: 8px; }</style>
</head><body><h1>Status of $(html_escape "$node"): $(html_escape "$query")</h1>
$failure<pre id="report">$(html_escape "$out")</pre></body></html>
PAGE
