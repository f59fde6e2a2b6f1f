# Shared by the test CGI scripts that stand for the web front end's pages:
# the request's parameters and portal_run's path.  Sourced by bash.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
PORTAL=/usr/kw/sbin/cluster/qdx/cgi-bin/portal_run

# The URL-decoded value of parameter $1 of $QUERY_STRING (or of the POST
# body, which login.cgi puts there).
param() {
  local v
  v=$(printf '%s\n' "$QUERY_STRING" | tr '&' '\n' | sed -n "s/^$1=//p" | head -n 1)
  v=${v//+/ }
  printf '%b' "${v//%/\\x}"
}

html_escape() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g'; }
