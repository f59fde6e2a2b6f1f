#!/bin/bash
# Renews the request's cookie.
. "$(dirname "$0")/qdx_cgi.sh"
out=$("$PORTAL" -c)
rc=$?
echo "X-Portal-Status: $rc"
[ $rc = 1 ] && echo "Set-Cookie: $out; Path=/"
echo "Content-Type: text/plain"
echo
echo "renew $rc"
