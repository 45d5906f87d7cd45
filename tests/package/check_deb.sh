#!/bin/bash
# Builds the Debian package from a configured and built tree, installs it with
# apt-get, runs the installed program on the simulated board, checks the man
# page and the systemd units, upgrades it with timers enabled and the settings
# edited (both kept), removes it (the timers disabled) and purges it (nothing of
# it left), also when a check fails. What needs a booted systemd (the timers
# stopped, the system not degraded) is for the test under systemd; here the
# maintainer scripts see no running systemd. Runs as root on a Debian system
# (as CI does):
#
#   bash tests/package/check_deb.sh [BUILD_DIR]     # default: build
#
# Refuses to run when linegate is already installed, so that it never replaces
# or removes a package it did not install itself.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
[[ $(id -u) -eq 0 ]] || { echo "check_deb: needs root (it installs the package)" >&2; exit 2; }
for tool in cpack dpkg-deb apt-get systemd-analyze man readelf; do
    command -v "$tool" >/dev/null || { echo "check_deb: $tool is missing" >&2; exit 2; }
done
state=$(dpkg-query -W -f='${db:Status-Status}' linegate 2>/dev/null || true)
if [[ -n $state && $state != not-installed ]]; then
    echo "check_deb: linegate is already on this system ($state); remove it first" >&2
    exit 2
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-check-deb.XXXXXX")
installed=0
made=()  # what the check itself made outside $work, removed at the end
cleanup() {
    if [[ $installed -eq 1 ]]; then
        apt-get purge -y -o DPkg::Lock::Timeout=600 linegate >"$work/purge.log" 2>&1 ||
            { cat "$work/purge.log" >&2; echo "check_deb: could not remove linegate" >&2; }
    fi
    [[ ${#made[@]} -eq 0 ]] || rm -rf "${made[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The package, under the name Debian's tools give it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/linegate_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
[[ -f $deb ]] || { cat "$work/cpack.log" >&2; echo "check_deb: no $deb" >&2; exit 1; }
echo "built $deb"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/contents"
for path in /usr/bin/linegate /usr/share/man/man1/linegate.1.gz \
    /usr/share/doc/linegate/README.md /usr/share/doc/linegate/copyright \
    /usr/share/doc/linegate/changelog.gz /etc/default/linegate \
    /lib/systemd/system/linegate-busy@.service /lib/systemd/system/linegate-busy@.timer \
    /lib/systemd/system/linegate-release@.service /lib/systemd/system/linegate-release@.timer; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# Each listing goes to a file before it is searched: under pipefail, grep -q
# stopping at its match would end a writer still writing with SIGPIPE.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles" 2>/dev/null || true
grep -qxF /etc/default/linegate "$work/conffiles" ||
    fail "/etc/default/linegate is not a conffile"
# The program is linked to the shared C and C++ libraries, and Depends names
# them as dpkg-shlibdeps gives them; no lintian override is needed.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1; do
    [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
        fail "Depends does not name $library: $depends"
done
grep -q '^/usr/share/lintian/overrides' "$work/contents" && fail "the package carries a lintian override"
[[ $(dpkg-deb -f "$deb" Section) == comm ]] || fail "Section is not comm"
# The licence, in Debian's machine-readable copyright format.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/linegate/copyright)
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' <<<"$copyright" || fail "the copyright file does not say License: Expat"

# lintian, pedantic tags included: any tag at all is a fault (the man page
# is generated, so this also judges the converter's roff).
if command -v lintian >/dev/null; then
    status=0
    lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$work/lintian" 2>&1 || status=$?
    grep -v '^running with root privileges' "$work/lintian" >"$work/lintian.tags" || true
    cat "$work/lintian.tags" >&2
    [[ $status -eq 0 && ! -s $work/lintian.tags ]] || fail "lintian found problems (above)"
fi

installed=1
apt-get install -y -o DPkg::Lock::Timeout=600 "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; echo "check_deb: apt-get install failed" >&2; exit 1; }
echo "installed"

readelf -S /usr/bin/linegate >"$work/sections"
grep -q '\.symtab' "$work/sections" && fail "/usr/bin/linegate is not stripped"
readelf -d /usr/bin/linegate >"$work/dynamic"
for library in libc.so.6 libstdc++.so.6 libgcc_s.so.1; do
    grep -qF "[$library]" "$work/dynamic" || fail "/usr/bin/linegate does not link $library"
done

# The installed program on the simulated board, output redirected.
for run in "1|Offhook command sent." "1 X|Onhook command sent."; do
    arguments=${run%%|*}
    confirmation=${run#*|}
    status=0
    # shellcheck disable=SC2086
    env -i PATH=/usr/bin:/bin LINEGATE_PORTS=simulated /usr/bin/linegate $arguments \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    [[ $status -eq 0 ]] || fail "linegate $arguments ended with status $status"
    grep -qF "$confirmation" "$work/out" || fail "linegate $arguments did not confirm: $(cat "$work/out")"
done

[[ $(man -w linegate 2>&1) == /usr/share/man/man1/linegate.1.gz ]] ||
    fail "man -w linegate: $(man -w linegate 2>&1) (a dpkg path-exclude for man pages?)"

# The units as systemd reads them: any message at all is a fault.
for unit in /lib/systemd/system/linegate-{busy,release}@.{service,timer}; do
    if ! systemd-analyze verify "$unit" >"$work/verify" 2>&1 || [[ -s $work/verify ]]; then
        fail "systemd-analyze verify $unit: $(cat "$work/verify")"
    fi
done

# The maintainer scripts: there, executable, and valid for sh.
mkdir "$work/control"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work/control"
for script in postinst prerm postrm; do
    [[ -x $work/control/$script ]] || fail "the package has no executable $script"
    sh -n "$work/control/$script" || fail "$script is not valid for sh"
done

# What the administrator adds: the settings edited, two timers enabled, a
# drop-in for one of them, a trace in /var/log/linegate, and the timers' state.
wants=/etc/systemd/system/timers.target.wants
enable_timer() {
    if ! systemctl enable "$1" >"$work/enable.log" 2>&1; then
        # Where systemctl cannot work offline, its link by hand.
        mkdir -p "$wants" && ln -sf "/lib/systemd/system/${1%%@*}@.timer" "$wants/$1"
    fi
    [[ -L $wants/$1 ]] || fail "could not enable $1: $(cat "$work/enable.log")"
}
made+=("$wants/linegate-busy@1.timer" "$wants/linegate-release@1.timer")
enable_timer linegate-busy@1.timer
enable_timer linegate-release@1.timer
printf 'LINEGATE_PORTS=simulated\n' >>/etc/default/linegate
cp /etc/default/linegate "$work/settings.edited"
dropin=/etc/systemd/system/linegate-busy@1.timer.d
stamp=/var/lib/systemd/timers/stamp-linegate-busy@1.timer
made+=("$dropin" "$stamp" /var/log/linegate)
mkdir -p "$dropin" /var/log/linegate "${stamp%/*}"
printf '[Timer]\nOnCalendar=\nOnCalendar=Mon..Fri 20:00\n' >"$dropin/override.conf"
: >"$stamp"
: >/var/log/linegate/trace.txt

# An upgrade (the same package with a higher version) keeps both.
mkdir "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade/tree"
sed -i "s/^Version: .*/Version: ${version}+check1/" "$work/upgrade/tree/DEBIAN/control"
upgrade_deb="$work/upgrade/linegate_${version}+check1_$(dpkg --print-architecture).deb"
dpkg-deb --root-owner-group -b "$work/upgrade/tree" "$upgrade_deb" >/dev/null
apt-get install -y -o DPkg::Lock::Timeout=600 "$upgrade_deb" >"$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log" >&2; fail "apt-get install of the upgrade failed"; }
[[ $(dpkg-query -W -f='${Version}' linegate) == "${version}+check1" ]] ||
    fail "the upgrade did not install: $(dpkg-query -W -f='${Version}' linegate)"
cmp -s /etc/default/linegate "$work/settings.edited" ||
    fail "the upgrade changed the edited settings: $(cat /etc/default/linegate)"
for timer in linegate-busy@1.timer linegate-release@1.timer; do
    [[ -L $wants/$timer ]] || fail "the upgrade disabled $timer"
done

# Remove: the timers disabled, the settings kept.
apt-get remove -y -o DPkg::Lock::Timeout=600 linegate >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
left=$(find /etc/systemd/system -name 'linegate-*@*.timer' -path '*.wants/*' 2>/dev/null)
[[ -z $left ]] || fail "links left after the remove: $left"
[[ ! -e /usr/bin/linegate ]] || fail "/usr/bin/linegate is left after the remove"
cmp -s /etc/default/linegate "$work/settings.edited" || fail "the remove did not keep the settings"

# Purge: nothing of the package left.
apt-get purge -y -o DPkg::Lock::Timeout=600 linegate >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
installed=0
for path in /usr/bin/linegate /etc/default/linegate /lib/systemd/system/linegate-busy@.service \
    /var/log/linegate "$dropin" "$stamp"; do
    [[ ! -e $path ]] || fail "$path is left after the purge"
done
state=$(dpkg-query -W -f='${db:Status-Status}' linegate 2>/dev/null || true)
[[ -z $state || $state == not-installed ]] || fail "dpkg still knows linegate: $state"

if [[ $failures -gt 0 ]]; then
    echo "check_deb: $failures check(s) failed" >&2
    exit 1
fi
echo "check_deb: the package builds, installs, runs, verifies, upgrades, and goes again"
