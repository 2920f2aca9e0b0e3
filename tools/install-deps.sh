#!/bin/sh
# Installs the Debian packages named as arguments that are not installed
# yet. Without root or apt-get it prints the command to run instead and
# fails, so that nothing later runs against a half-ready machine. A first
# argument --no-install-recommends installs them without what they only
# recommend (wine64 recommends a desktop's worth).
options=""
if [ "${1:-}" = "--no-install-recommends" ]; then
    options=$1
    shift
fi
missing=""
for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0

echo "deps: installing:$missing"
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    # A freshly booted Debian or Ubuntu machine often runs its own apt jobs
    # at first, and other installs may be running: wait for the dpkg lock
    # (up to 15 minutes) instead of failing at once.
    lock="-o DPkg::Lock::Timeout=900"
    apt-get $lock update -qq &&
        apt-get $lock install -y -qq $options $missing >/dev/null &&
        exit 0
    echo "deps: apt-get failed" >&2
    exit 1
fi
echo "deps: cannot install as this user; run:" >&2
echo "  sudo apt-get update && sudo apt-get install -y $options$missing" >&2
exit 1
