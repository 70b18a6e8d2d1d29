#!/usr/bin/env bash
# Installs what building and testing LumaroDNS needs on Debian 12, skipping what is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
    libsimpleini-dev libicu-dev libidn2-dev libssl-dev libnghttp2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-arphic-uming fonts-wqy-zenhei
    dpkg-dev file
)
if [ "${1:-}" = "--test" ]; then
    packages+=(
        clang libclang-rt-14-dev
        network-manager iproute2 dbus polkitd pkexec
        dnsmasq-base unbound dnsdist bind9-dnsutils dnsdiag tshark
        xvfb xauth locales
        g++-mingw-w64-x86-64-posix wine wine64
        lintian man-db bash-completion
        nsis zip unzip imagemagick xdotool
        libxml2-utils chromium gnumeric
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# The tests start unbound and dnsdist of their own, on loopback ports they pick. On a machine
# whose packages start their services, a fresh install would also start a resolver on this
# machine's port 53 (and, with resolvconf, make it the machine's DNS): keep the ones installed
# here from running as services.
if [ -d /run/systemd/system ]; then
    services=()
    for p in "${missing[@]}"; do
        case "$p" in
        unbound) services+=(unbound.service unbound-resolvconf.service) ;;
        dnsdist) services+=(dnsdist.service) ;;
        esac
    done
    [ ${#services[@]} -eq 0 ] || "${sudo[@]}" systemctl disable --now "${services[@]}" 2>/dev/null || true
fi
