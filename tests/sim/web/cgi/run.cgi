#!/bin/bash
# Runs a menu command: f=, i=, t=, s= and opt=C or opt=x.
. "$(dirname "$0")/qdx_cgi.sh"
args=(-f "$(param f)" -i "$(param i)" -t "$(param t)")
s=$(param s)
[ -n "$s" ] && args+=(-s "$s")
case "$(param opt)" in C) args=(-C "${args[@]}") ;; x) args=(-x "${args[@]}") ;; esac
out=$("$PORTAL" "${args[@]}")
rc=$?
echo "X-Portal-Status: $rc"
echo "Content-Type: text/plain"
echo
printf '%s\n' "$out"
