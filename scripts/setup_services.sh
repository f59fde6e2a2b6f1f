# The services that set-up's packages bring and that must never run on the
# machine itself.  Sourced by scripts/setup.sh (and its test); defines
# functions only.
#
# rpcbind is there for the resource-group RPC tests only, which start it
# inside a simulated node (each node has its own /run and network).  The mail
# system (exim4 with its default local-delivery configuration, and
# "/usr/bin/mail") is there for the notification sender's e-mail tests, which
# deliver through exim's sendmail interface without any daemon.  lighttpd
# serves the web tests only, started inside a simulated node.
#
# Only the services of packages that this run installs are touched: a
# package that was there before set-up ran is the machine's own business,
# and its services stay as they were (enabled, running or not).

# package: its systemd units and its init script
never_run_services_table() {
  cat <<'EOF'
rpcbind: rpcbind.service rpcbind.socket | rpcbind
exim4-daemon-light: exim4.service exim4-base.service exim4-base.timer | exim4
lighttpd: lighttpd.service | lighttpd
EOF
}

# new_never_run_packages PACKAGE...: those of the packages given (the ones
# this run installs) whose services must never run here, one a line.
new_never_run_packages() {
  local pkg rest
  while IFS=: read -r pkg rest; do
    [[ " $* " == *" $pkg "* ]] && echo "$pkg"
  done < <(never_run_services_table)
  return 0
}

# never_run_units PACKAGE...: the systemd units of those packages.
never_run_units() {
  local pkg units
  while IFS=: read -r pkg units; do
    [[ " $* " == *" $pkg "* ]] || continue
    units=${units%|*}
    printf '%s\n' $units
  done < <(never_run_services_table)
}

# never_run_scripts PACKAGE...: the init scripts of those packages.
never_run_scripts() {
  local pkg rest
  while IFS=: read -r pkg rest; do
    [[ " $* " == *" $pkg "* ]] || continue
    printf '%s\n' ${rest#*|}
  done < <(never_run_services_table)
}

# policy_rc_d SAVED PACKAGE...: a policy-rc.d that refuses to start the
# services of those never-run packages while apt installs them, and hands
# every other service to the policy that was in place (SAVED, empty for
# none).
policy_rc_d() {
  local saved=$1 pattern
  shift
  pattern=$(never_run_scripts "$@" | sed 's/$/*/' | paste -sd'|')
  printf '#!/bin/sh\ncase "$1" in %s) exit 101 ;; esac\n%s\nexit 0\n' \
    "$pattern" "${saved:+exec $saved \"\$@\"}"
}

# quiet_services PACKAGE...: masks the systemd units and disables the init
# scripts of the never-run packages among those given, so that no boot
# starts them.  Packages not given are left alone.
quiet_services() {
  local unit script
  if [ -d /etc/systemd/system ]; then
    for unit in $(never_run_units "$@"); do
      [ "$(readlink "/etc/systemd/system/$unit" 2>/dev/null)" = /dev/null ] ||
        ln -sf /dev/null "/etc/systemd/system/$unit"
    done
  fi
  for script in $(never_run_scripts "$@"); do
    if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$script" ]; then
      update-rc.d "$script" disable >/dev/null 2>&1 || true
    fi
  done
}
