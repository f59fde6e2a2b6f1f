#!/bin/bash
# Login page: POST user=..&password=..[&next=URL]; the cookie as Set-Cookie,
# then on to `next` when given.
. "$(dirname "$0")/qdx_cgi.sh"
QUERY_STRING=$(head -c "${CONTENT_LENGTH:-0}")
out=$("$PORTAL" -v -u "$(param user)" -p "$(param password)")
rc=$?
echo "X-Portal-Status: $rc"
[ $rc = 1 ] && echo "Set-Cookie: $out; Path=/"
next=$(param next)
next=${next//[$'\r\n']/}
if [ $rc = 1 ] && [ -n "$next" ]; then
  echo "Status: 303 See Other"
  echo "Location: $next"
fi
echo "Content-Type: text/plain"
echo
echo "login $rc"
