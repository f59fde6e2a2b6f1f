#!/bin/bash
# Status page: mode=m|M, node=, query=; the report inside <pre>.  A query
# that fails says so on the page, with portal_run's status and what it (or
# the program it became) wrote on standard error, which still goes to the
# server's log as well.  Built-ins only besides portal_run: the page starts
# no program of its own and makes no subshell but the one that captures
# portal_run's output apart from its standard error.
case $0 in */*) . "${0%/*}/qdx_cgi.sh" ;; *) . ./qdx_cgi.sh ;; esac
flag=-m
param_to mode mode
[ "$mode" = M ] && flag=-M
param_to node node
param_to query query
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
  html_escape_to reason "${err:-no reason given}"
  failure="<p id=\"failure\">The status query failed (status $rc).</p>
<pre id=\"reason\">$reason</pre>"
fi
html_escape_to node_html "$node"
html_escape_to query_html "$query"
html_escape_to out_html "$out"
printf '%s\n' "<!DOCTYPE html>
<html><head><title>Cluster status</title>
<style>body { margin: 16px; background: #fff; color: #000; font: 14px \"DejaVu Sans\", sans-serif; }
h1 { font-size: 18px; } pre { font: 13px \"DejaVu Sans Mono\", monospace; border: 1px solid #888; padding: 8px; }</style>
</head><body><h1>Status of $node_html: $query_html</h1>
$failure<pre id=\"report\">$out_html</pre></body></html>"
