#!/bin/sh
# tools/run.sh where no desktop session is (no DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM, as
# over ssh without a display): it says so and stops with status 1 before it installs or builds
# anything. Stand-ins for every program the steps after the check would start note any call.
# Arguments: the source folder.
set -eu
source=$1
scratch=${TESSALY_TEST_SCRATCH:-/tmp/tessaly-rundesktop-test}
rm -rf "$scratch"
mkdir -p "$scratch/bin"
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in bash dirname; do
  path=$(command -v "$tool") || fail "premise: $tool is missing"
  ln -s "$path" "$scratch/bin/$tool"
done
for step in apt-get sudo dpkg-query cmake ninja softhsm2-util pkcs11-tool openssl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$step" "$scratch/calls" > "$scratch/bin/$step"
  chmod +x "$scratch/bin/$step"
done
status=0
env -i PATH="$scratch/bin" HOME="$scratch" TESSALY_BUILD="$scratch/build" \
  "$scratch/bin/bash" "$source/tools/run.sh" > "$scratch/out" 2> "$scratch/err" || status=$?
[ "$status" = 1 ] || { cat "$scratch/err"; fail "status $status, not 1"; }
grep -q "no desktop session" "$scratch/err" || { cat "$scratch/err"; fail "it does not say that a desktop session is needed"; }
[ ! -s "$scratch/calls" ] || fail "it went on: $(cat "$scratch/calls")"
[ ! -e "$scratch/build" ] || fail "it made the build folder"
echo "ok: without a desktop session the run command stops at once, saying why"
