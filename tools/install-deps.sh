#!/usr/bin/env bash
# Installs the Debian packages of a set (tools/apt-install.sh: with sudo when not root, waiting
# while another program holds apt's lock). Safe to run again.
# usage: tools/install-deps.sh [run|test]
#   run   what building the program and running it and its demo need (tools/run.sh): the
#         compilers and libraries, SoftHSM2 and OpenSC's tools for the demo token, openssl for
#         the demo's certificate operator, Qt's own translations and a font with Cyrillic.
#         OpenSC's module, one of the demo's providers, loads the PC/SC library by name and
#         cannot initialise without it; its package does not depend on it.
#   test  (the default) the run set and what the tests add (tools/test.sh, .ci/run).
# The desktop tests bring their own desktop: a virtual X server, a D-Bus session with the
# accessibility bus, a window manager, a Wayland compositor with Qt's Wayland platform, pointer
# input and screenshots. llvm brings llvm-symbolizer, which the clang-built fuzz programs need for
# the function names that tests/lsan.supp matches.
set -euo pipefail
run=(
  build-essential cmake ninja-build pkg-config
  esnacc libesnacc-dev
  gsoap libgsoap-dev
  libssl-dev openssl zlib1g-dev libicu-dev ca-certificates
  libp11-kit-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5xmlpatterns5-dev libxcb1-dev
  softhsm2 opensc opensc-pkcs11 libpcsclite1
  qttranslations5-l10n fonts-dejavu-core
)
test=(
  clang libclang-rt-dev llvm libgtest-dev libgmock-dev
  opencryptoki p11-kit-modules libnss3
  poppler-utils e2fsprogs
  dpkg-dev lintian
  libqt5svg5-dev libsm-dev libice-dev acl
  xvfb dbus at-spi2-core x11-utils x11-apps xdotool openbox weston qtwayland5
)
case ${1:-test} in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
