#!/usr/bin/env bash
# Times the README's set-up commands on a fresh Debian 12: a minimal system
# made with debootstrap, copied anew for each command, with this checkout's
# committed tree (git archive HEAD) inside. Prints each command's time from
# nothing to its end and the size of what it installed (the packages'
# installed size, the packages downloaded, and the growth of the system's
# disk use).
#
#   bash bench/fresh_machine.sh example      # bash scripts/run-example.sh
#   bash bench/fresh_machine.sh local        # bash scripts/run-example.sh --local
#   bash bench/fresh_machine.sh test-build   # the test layer and the debug build
#   bash bench/fresh_machine.sh test         # bash scripts/test.sh (long)
#   bash bench/fresh_machine.sh package      # apt install of the Debian package
#                                            # that cpack makes of build/release
#
# Settings through the environment: ROOT (where the base system and its
# copies live; build/fresh-machine), MIRROR (the Debian mirror; the one the
# machine's apt sources name), JOBS (compile jobs; 6).
# Needs root: debootstrap and chroot.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
what=${1:?usage: fresh_machine.sh example|local|test-build|test|package}
root=${ROOT:-$repo/build/fresh-machine}
mirror=${MIRROR:-$( (grep -rhoE 'https?://[^ ]+/debian/?$' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null || true) | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}
jobs=${JOBS:-6}

log() { printf '%s\n' "$*" >&2; }

if ! command -v debootstrap >/dev/null; then
    apt-get install -y -qq debootstrap >/dev/null
fi

base=$root/base
if [ ! -f "$base/.complete" ]; then
    log "Making a fresh Debian 12 in $base from $mirror"
    rm -rf "$base"
    mkdir -p "$root"
    debootstrap --variant=minbase bookworm "$base" "$mirror" >"$root/debootstrap.log" 2>&1
    cp /etc/resolv.conf "$base/etc/resolv.conf"
    # The machine's apt settings (its mirror's dates), not its packages.
    cp /etc/apt/apt.conf.d/99artifact-registry "$base/etc/apt/apt.conf.d/" 2>/dev/null || true
    echo "deb $mirror bookworm main" >"$base/etc/apt/sources.list"
    # What an installed system or a container has and debootstrap leaves out.
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$base/etc/hosts"
    touch "$base/.complete"
fi

system=$root/$what
mounted=()
cleanUp() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
}
trap cleanUp EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A copy left mounted by a run that was killed is unmounted first; and rm
# never crosses into a mount.
{ grep -F " $system/" /proc/mounts || true; } | cut -d' ' -f2 | sort -r | xargs -r -n 1 umount -l
rm -rf --one-file-system "$system"
cp -a "$base" "$system"
for mount in proc sys dev dev/pts; do
    mount --bind "/$mount" "$system/$mount"
    mounted+=("$system/$mount")
done
mkdir -p "$system/src/ovelund"
git -C "$repo" archive HEAD | tar -x -C "$system/src/ovelund"

case $what in
    example) command="bash scripts/run-example.sh" ;;
    local) command="bash scripts/run-example.sh --local" ;;
    test-build) command="bash scripts/install-test-deps.sh && cmake --preset debug -DOVELUND_WERROR=ON && cmake --build --preset debug -j $jobs" ;;
    test) command="bash scripts/test.sh" ;;
    package)
        (cd "$repo/build/release" && cpack >/dev/null)
        cp "$repo"/build/release/ovelund_*_amd64.deb "$system/src/ovelund/"
        command="apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./ovelund_*_amd64.deb && ovelund -h && ovelund-report --help && ls /usr/share/doc/ovelund"
        ;;
    *) log "unknown: $what"; exit 2 ;;
esac

installedSize() {
    chroot "$system" dpkg-query -W -f='${Installed-Size}\n' | awk '{ s += $1 } END { print s }'
}
# The system's disk use, less the source tree and its build directories.
diskUse() {
    echo $(($(du -skx "$system" | cut -f1) - $(du -sk "$system/src" | cut -f1)))
}
packagesBefore=$(chroot "$system" dpkg-query -W -f='${Package}\n' | wc -l)
sizeBefore=$(installedSize)
diskBefore=$(diskUse)
downloadedBefore=$(du -sk "$system/var/cache/apt/archives" | cut -f1)

log "Running in $system: $command"
start=$(date +%s.%N)
status=0
# nproc follows OMP_NUM_THREADS: the build takes $jobs cores of a shared machine.
chroot "$system" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root OMP_NUM_THREADS="$jobs" LANG=C.UTF-8 \
    bash -c "cd /src/ovelund && $command" >"$root/$what.log" 2>&1 || status=$?
end=$(date +%s.%N)

packagesAfter=$(chroot "$system" dpkg-query -W -f='${Package}\n' | wc -l)
sizeAfter=$(installedSize)
diskAfter=$(diskUse)
downloadedAfter=$(du -sk "$system/var/cache/apt/archives" | cut -f1)
# dpkg-query fails for the packages it does not know.
testPackages=$( (chroot "$system" dpkg-query -W -f='${Package} ${Status}\n' dnsdist unbound golang-go tmux \
    openssh-server parallel dnsperf python3-h2 googletest 2>/dev/null || true) |
    awk '$NF == "installed" { print $1 }' | tr '\n' ' ')
# What the build directory holds besides the tool: any test target built.
testTargets=$( (find "$system/src/ovelund/build" -name '*_tests' -o -name 'ovelund_*_server' 2>/dev/null || true) | wc -l)

printf '%s: exit status %d, %s s\n' "$what" "$status" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')"
printf '  packages: %d -> %d (+%d), installed size +%d MiB, disk outside the source tree +%d MiB\n' \
    "$packagesBefore" "$packagesAfter" "$((packagesAfter - packagesBefore))" \
    "$(((sizeAfter - sizeBefore) / 1024))" "$(((diskAfter - diskBefore) / 1024))"
printf '  downloaded packages: %d MiB\n' "$(((downloadedAfter - downloadedBefore) / 1024))"
printf '  test servers and tools installed: %s\n' "${testPackages:-none}"
printf '  test programs built: %d\n' "$testTargets"
printf '  log: %s\n' "$root/$what.log"
