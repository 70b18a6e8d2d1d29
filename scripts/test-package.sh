#!/usr/bin/env bash
# The Debian package: built from the test build, its file list and control fields checked, lintian
# run on it (no errors allowed), and the programs it holds run from an extracted copy.
#   bash scripts/test-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fail() { echo "test-package: FAIL: $*" >&2; exit 1; }

deb=$(bash scripts/package.sh "$build" | tail -n1)
echo "test-package: $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- what the package holds ---
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/list"
expect_file() { # MODE PATH
    grep -qxF -e "$1 root/root ./$2" "$work/list" || fail "no $2 ($1, root's) in the package"
}
expect_file -rwxr-xr-x usr/bin/lumarodns
expect_file -rwxr-xr-x usr/bin/lumarodns-cli
expect_file -rw-r--r-- usr/share/applications/lumarodns.desktop
for size in 16 24 32 48 64 128 256; do
    expect_file -rw-r--r-- "usr/share/icons/hicolor/${size}x${size}/apps/lumarodns.png"
done
expect_file -rw-r--r-- usr/share/icons/hicolor/scalable/apps/lumarodns.svg
expect_file -rw-r--r-- usr/share/man/man1/lumarodns-cli.1.gz
expect_file -rw-r--r-- usr/share/man/man1/lumarodns.1.gz
expect_file -rw-r--r-- usr/share/bash-completion/completions/lumarodns-cli
expect_file -rw-r--r-- usr/share/doc/lumarodns/copyright
expect_file -rw-r--r-- usr/share/doc/lumarodns/changelog.gz
if compgen -G 'resources/*.policy*' >/dev/null; then
    grep -qE -e '^-rw-r--r-- root/root \./usr/share/polkit-1/actions/[^/]+\.policy$' "$work/list" ||
        fail "the source has a polkit action but the package holds none"
fi
! grep -q '\./usr/local/' "$work/list" || fail "files under /usr/local"

# --- control fields: library dependencies found by dpkg-shlibdeps, NetworkManager recommended ---
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumarodns ] || fail "package name: $(field Package)"
for lib in libc6 libstdc++6 libqt6widgets6 libsimpleini1 libidn2-0 qt6-qpa-plugins qt6-translations-l10n; do
    field Depends | tr ',' '\n' | grep -q "^ *$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done
field Recommends | tr ',' '\n' | grep -qx ' *network-manager' || fail "Recommends: $(field Recommends)"

# --- lintian: errors fail the test, the rest is shown ---
lintian --allow-root --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"

# --- the extracted programs and files ---
dpkg-deb -x "$deb" "$work/root"
version=$(sed -n 's/^project(LumaroDNS VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$("$work/root/usr/bin/lumarodns-cli" --version) || fail "extracted lumarodns-cli --version exits $?"
[ "$out" = "lumarodns-cli $version" ] || fail "extracted lumarodns-cli --version printed [$out]"
for page in lumarodns-cli lumarodns; do
    zcat "$work/root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"LumaroDNS $version\"" ||
        fail "man page $page: no title line for version $version"
    # man's own warnings (bad macros, lines that do not fit) count as faults.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$work/root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# --- the polkit action names the program pkexec runs: it must be the packaged one ---
for policy in "$work"/root/usr/share/polkit-1/actions/*.policy; do
    [ -f "$policy" ] || continue
    while read -r path; do
        [ -x "$work/root$path" ] || fail "$(basename "$policy") runs $path, which the package does not hold"
    done < <(sed -n 's|.*org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$policy")
    grep -q 'org.freedesktop.policykit.exec.path">/usr/bin/lumarodns-cli<' "$policy" ||
        fail "$(basename "$policy") does not name /usr/bin/lumarodns-cli"
done

# --- bash completion: the installed script completes commands, options and connection names ---
completion="$work/root/usr/share/bash-completion/completions/lumarodns-cli"
mkdir -p "$work/fakebin"
printf '#!/bin/sh\n[ "$1" = connections ] && printf "%%s\\n" "Wired connection 1" "办公室 LAN"\n' >"$work/fakebin/lumarodns-cli"
chmod +x "$work/fakebin/lumarodns-cli"
complete_words() { # WORD... : prints the completions of the last word, one per line
    PATH="$work/fakebin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _lumarodns_cli lumarodns-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$@"
}
[ "$(complete_words lumarodns-cli te)" = test ] || fail "completion of 'te': $(complete_words lumarodns-cli te)"
complete_words lumarodns-cli test --c | grep -qx -- --csv || fail "completion of 'test --c'"
# Offered quoted for the command line, so the name stays one word.
[ "$(complete_words lumarodns-cli dns clear 办)" = '办公室\ LAN' ] ||
    fail "completion of a connection name: $(complete_words lumarodns-cli dns clear 办)"

echo "test-package: OK"
