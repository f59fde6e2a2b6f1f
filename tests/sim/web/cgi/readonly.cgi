#!/bin/bash
# May the request's user only read?
. "$(dirname "$0")/qdx_cgi.sh"
"$PORTAL" -r
rc=$?
echo "X-Portal-Status: $rc"
echo "Content-Type: text/plain"
echo
echo "readonly $rc"
