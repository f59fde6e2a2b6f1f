#!/bin/bash
# Stands for the front end's navigation page: a little fixed CSS around the
# fragment of portalnav_render.  tree=tree (default) or tree=evil: the
# fixture repositories below the folder named in /var/qdx/nav_base.
. "$(dirname "$0")/qdx_cgi.sh"
read -r base < /var/qdx/nav_base
tree=$(param tree)
[ "$tree" = evil ] || tree=tree
echo "Content-Type: text/html"
echo
cat <<'HEAD'
<!DOCTYPE html>
<html><head><title>Navigation</title>
<style>body { margin: 16px; background: #fff; color: #000; font: 14px "DejaVu Sans", sans-serif; }
ul { list-style: none; padding-left: 18px; margin: 2px 0; } li { margin: 2px 0; }
img { display: none; } font.nav_panutree { color: #036; }</style>
</head><body>
HEAD
/usr/kw/sbin/cluster/qdx/cgi-bin/portalnav_render -o "$base/$tree"
echo "</body></html>"
