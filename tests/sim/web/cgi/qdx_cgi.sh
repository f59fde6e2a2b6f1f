# Shared by the test CGI scripts that stand for the web front end's pages:
# the request's parameters and portal_run's path.  Sourced by bash.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
PORTAL=/usr/kw/sbin/cluster/qdx/cgi-bin/portal_run

# The URL-decoded value of parameter $1 of $QUERY_STRING (or of the POST
# body, which login.cgi puts there).  Shell built-ins only: the page adds no
# program start of its own to a request.
param() {
  local - pair v=
  local IFS='&'
  set -f
  for pair in $QUERY_STRING; do
    if [ "${pair%%=*}" = "$1" ] && [ "$pair" != "${pair#*=}" ]; then v=${pair#*=}; break; fi
  done
  v=${v//+/ }
  printf '%b' "${v//%/\\x}"
}

html_escape() {
  local t=$1
  t=${t//&/\&amp;}; t=${t//</\&lt;}; t=${t//>/\&gt;}; t=${t//\"/\&quot;}
  printf '%s' "$t"
}
