#!/bin/sh
# tools/apt-install.sh as a user who is not root: with sudo it installs the missing packages
# through it; where sudo is not there it names them with the command that installs them as root
# and stops with status 1, installing nothing; with nothing missing it needs neither. It runs
# with a PATH of its own: an id that says "not root", apt-get and sudo stand-ins that note how
# they were called, and the real tools it uses besides.
# Arguments: the source folder.
set -eu
source=$1
scratch=${TESSALY_TEST_SCRATCH:-/tmp/tessaly-aptinstall-test}
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }
missing=tessaly-no-such-package
# dpkg is installed on every Debian machine; the other name on none.
dpkg-query -W -f='${Status}' dpkg | grep -q "install ok installed" || fail "premise: dpkg is not installed"
if dpkg-query -W "$missing" >/dev/null 2>&1; then fail "premise: $missing is known to dpkg"; fi

# case: sudo there or not; the packages asked for; status; what sudo was asked; what the message names
check() {
  name=$1 sudo=$2 packages=$3 want_status=$4 want_sudo=$5 want_said=$6
  bin=$scratch/$name/bin
  mkdir -p "$bin"
  for tool in bash dpkg-query grep env cat mktemp rm tee sed sleep; do
    path=$(command -v "$tool") || fail "premise: $tool is missing"
    ln -s "$path" "$bin/$tool"
  done
  printf '#!/bin/sh\necho 1000\n' > "$bin/id"
  printf '#!/bin/sh\necho "apt-get $*" >> "%s"\n' "$scratch/$name/apt-get.calls" > "$bin/apt-get"
  chmod +x "$bin/id" "$bin/apt-get"
  if [ "$sudo" = yes ]; then
    # The stand-in runs the command it is given, as sudo does.
    printf '#!/bin/sh\necho "sudo $*" >> "%s"\nexec "$@"\n' "$scratch/$name/sudo.calls" > "$bin/sudo"
    chmod +x "$bin/sudo"
  fi
  status=0
  # shellcheck disable=SC2086
  env -i PATH="$bin" "$bin/bash" "$source/tools/apt-install.sh" $packages \
    > "$scratch/$name/out" 2> "$scratch/$name/err" || status=$?
  [ "$status" = "$want_status" ] || { cat "$scratch/$name/err"; fail "$name: status $status, not $want_status"; }
  asked=$(cat "$scratch/$name/sudo.calls" 2>/dev/null || true)
  if [ -n "$want_sudo" ]; then
    echo "$asked" | grep -q -- "$want_sudo" || fail "$name: sudo was not asked for '$want_sudo' (asked: $asked)"
  elif [ -n "$asked" ]; then
    fail "$name: sudo was asked: $asked"
  fi
  if [ "$sudo" != yes ] && [ -s "$scratch/$name/apt-get.calls" ]; then
    fail "$name: apt-get ran without sudo: $(cat "$scratch/$name/apt-get.calls")"
  fi
  if [ -n "$want_said" ]; then
    grep -q -- "$want_said" "$scratch/$name/err" || { cat "$scratch/$name/err"; fail "$name: it does not say '$want_said'"; }
  elif [ -s "$scratch/$name/err" ]; then
    cat "$scratch/$name/err"
    fail "$name: it said something"
  fi
  echo "ok: $name"
}

check no-sudo no "dpkg $missing" 1 "" "su -c 'apt-get install --no-install-recommends $missing'"
check no-sudo-installed-named-not no "dpkg $missing" 1 "" "^  $missing\$"
check no-sudo-nothing-missing no "dpkg" 0 "" ""
check sudo yes "dpkg $missing" 0 "apt-get .* install -y -qq --no-install-recommends $missing\$" ""
check sudo-nothing-missing yes "dpkg" 0 "" ""
