# Shared by the test CGI scripts that stand for the web front end's pages:
# the request's parameters and portal_run's path.  Sourced by bash.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
PORTAL=/usr/kw/sbin/cluster/qdx/cgi-bin/portal_run

# Drops the trailing newlines of variable $1, as a command substitution
# drops them.
_qdx_chomp() {
  local -n _qdx_c=$1
  while [ "${_qdx_c%$'\n'}" != "$_qdx_c" ]; do _qdx_c=${_qdx_c%$'\n'}; done
}

# Variable $1 := the URL-decoded value of parameter $2 of $QUERY_STRING (or
# of the POST body, which login.cgi puts there), without trailing newlines.
# Shell built-ins only, in the page's own shell: no program start and no
# subshell of its own.
param_to() {
  local - _qdx_pair _qdx_v=
  local IFS='&'
  set -f
  for _qdx_pair in $QUERY_STRING; do
    if [ "${_qdx_pair%%=*}" = "$2" ] && [ "$_qdx_pair" != "${_qdx_pair#*=}" ]; then _qdx_v=${_qdx_pair#*=}; break; fi
  done
  _qdx_v=${_qdx_v//+/ }
  printf -v _qdx_v '%b' "${_qdx_v//%/\\x}"
  _qdx_chomp _qdx_v
  printf -v "$1" '%s' "$_qdx_v"
}

# The value itself, for $(param NAME).
param() {
  local _qdx_r
  param_to _qdx_r "$1"
  printf '%s' "$_qdx_r"
}

# Variable $1 := text $2 with &, <, > and " escaped for HTML, without
# trailing newlines.
html_escape_to() {
  local _qdx_t=$2
  _qdx_t=${_qdx_t//&/\&amp;}; _qdx_t=${_qdx_t//</\&lt;}; _qdx_t=${_qdx_t//>/\&gt;}; _qdx_t=${_qdx_t//\"/\&quot;}
  _qdx_chomp _qdx_t
  printf -v "$1" '%s' "$_qdx_t"
}

html_escape() {
  local _qdx_r
  html_escape_to _qdx_r "$1"
  printf '%s' "$_qdx_r"
}
