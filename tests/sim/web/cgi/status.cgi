#!/bin/bash
# Status page: mode=m|M, node=, query=; the report inside <pre>.
. "$(dirname "$0")/qdx_cgi.sh"
flag=-m
[ "$(param mode)" = M ] && flag=-M
node=$(param node)
query=$(param query)
out=$("$PORTAL" $flag -n "$node" -e "$query")
rc=$?
echo "X-Portal-Status: $rc"
echo "Content-Type: text/html"
echo
cat <<PAGE
<!DOCTYPE html>
<html><head><title>Cluster status</title>
<style>body { margin: 16px; background: #fff; color: #000; font: 14px "DejaVu Sans", sans-serif; }
h1 { font-size: 18px; } pre { font: 13px "DejaVu Sans Mono", monospace; border: 1px solid #888; padding: 8px; }</style>
</head><body><h1>Status of $(html_escape "$node"): $(html_escape "$query")</h1>
<pre id="report">$(html_escape "$out")</pre></body></html>
PAGE
