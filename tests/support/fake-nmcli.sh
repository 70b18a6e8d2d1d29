#!/bin/sh
# Stands in for nmcli in tests: records every call's arguments, NUL-separated, one file per call
# in $FAKE_NM_LOG, and answers like a NetworkManager with one ethernet device v0, "connected",
# whose active profile (manual IPv4, IPv6 off unless told otherwise) has the UUID u-1 and the
# name $FAKE_NM_NAME, besides the loopback device. "connection modify" changes the profile's
# ipv4.dns, ipv4.ignore-auto-dns and their ipv6 namesakes, kept in files beside the log; a
# reapply (or "connection up") puts the profile's lists on the device, which "device show" then
# reports.
#   FAKE_NM_DNS              the profile's first ipv4.dns (comma-separated)
#   FAKE_NM_DNS6             the profile's first ipv6.dns (comma-separated)
#   FAKE_NM_IGNORE_AUTO_DNS  the profile's first ipv4.ignore-auto-dns (default no)
#   FAKE_NM_METHOD4          ipv4.method (default manual)
#   FAKE_NM_METHOD6          ipv6.method (default disabled)
#   FAKE_NM_FAIL_ON          fail (exit 10, "Error: ..." on stderr) when a call has this word
#   FAKE_NM_HANG_ON          hang (as a stopped NetworkManager makes nmcli) when a call has this word
#   FAKE_NM_DEVICE_STUCK     when set, a reapply leaves the device as it was
#   FAKE_NM_STOPPED          when set, every call fails as with NetworkManager stopped: exit 8,
#                            "Error: NetworkManager is not running." on stderr
#   FAKE_NM_DISCONNECTED     when set, v0 is disconnected: NetworkManager runs, no connection is up
#   FAKE_NM_DNS_OVER_TLS     the profile's first connection.dns-over-tls (default -1)
#   FAKE_NM_DNS_MODE         the DNS manager's mode busctl reports (default "default"); with
#                            "systemd-resolved", busctl finds systemd-resolved on the bus too
#                            unless FAKE_NM_NO_RESOLVED is set (busctl is this script too)
#   FAKE_NM_BLOCK_AT         the call with this number (from 0) makes the file "blocked" beside the
#                            log and never answers, so a test can kill its caller at a known moment
state=$FAKE_NM_LOG/../profile
if [ "$(basename "$0")" = busctl ]; then
    printf '%s\n' "$*" >> "$FAKE_NM_LOG/../busctl.log"
    case "$*" in
    *" org.freedesktop.NetworkManager "*" Mode")
        printf 's "%s"\n' "${FAKE_NM_DNS_MODE:-default}" ;;
    *" org.freedesktop.resolve1 "*" DNSOverTLS")
        if [ "${FAKE_NM_DNS_MODE:-}" = systemd-resolved ] && [ -z "${FAKE_NM_NO_RESOLVED:-}" ]; then
            printf 's "no"\n'
        else
            echo "Failed to get property DNSOverTLS on interface org.freedesktop.resolve1.Manager: The name org.freedesktop.resolve1 was not provided by any .service files" >&2
            exit 1
        fi ;;
    *) echo "Unknown object" >&2; exit 1 ;;
    esac
    exit 0
fi
[ -f "$state.dns" ] || printf '%s' "${FAKE_NM_DNS:-}" > "$state.dns"
[ -f "$state.ignore" ] || printf '%s' "${FAKE_NM_IGNORE_AUTO_DNS:-no}" > "$state.ignore"
[ -f "$state.device" ] || cp "$state.dns" "$state.device"
[ -f "$state.dns6" ] || printf '%s' "${FAKE_NM_DNS6:-}" > "$state.dns6"
[ -f "$state.ignore6" ] || printf 'no' > "$state.ignore6"
[ -f "$state.tls" ] || printf '%s' "${FAKE_NM_DNS_OVER_TLS:--1}" > "$state.tls"
[ -f "$state.device6" ] || cp "$state.dns6" "$state.device6"
n=$(ls "$FAKE_NM_LOG" | wc -l)
printf '%s\0' "$@" > "$FAKE_NM_LOG/$(printf %04d "$n")"
if [ -n "${FAKE_NM_BLOCK_AT:-}" ] && [ "$n" -eq "$FAKE_NM_BLOCK_AT" ]; then
    : > "$FAKE_NM_LOG/../blocked"
    exec sleep 60
fi
if [ -n "${FAKE_NM_STOPPED:-}" ]; then
    echo "Error: NetworkManager is not running." >&2
    exit 8
fi
if [ -n "${FAKE_NM_HANG_ON:-}" ]; then
    for a in "$@"; do
        [ "$a" = "$FAKE_NM_HANG_ON" ] && exec sleep 60
    done
fi
if [ -n "${FAKE_NM_FAIL_ON:-}" ]; then
    for a in "$@"; do
        if [ "$a" = "$FAKE_NM_FAIL_ON" ]; then
            echo "Error: fake failure at '$a'." >&2
            exit 10
        fi
    done
fi

# "-g FIELD,..." of a profile: one value per line, in the order asked.
profile_values() {
    fields=""
    prev=""
    for a in "$@"; do
        [ "$prev" = "-g" ] && fields=$a
        prev=$a
    done
    old_ifs=$IFS
    IFS=,
    for f in $fields; do
        case "$f" in
        connection.id) printf '%s\n' "$FAKE_NM_NAME" ;;
        connection.uuid) printf 'u-1\n' ;;
        ipv4.method) printf '%s\n' "${FAKE_NM_METHOD4:-manual}" ;;
        ipv6.method) printf '%s\n' "${FAKE_NM_METHOD6:-disabled}" ;;
        ipv4.dns) printf '%s\n' "$(cat "$state.dns")" ;;
        ipv4.ignore-auto-dns) printf '%s\n' "$(cat "$state.ignore")" ;;
        ipv6.dns) printf '%s\n' "$(cat "$state.dns6")" ;;
        ipv6.ignore-auto-dns) printf '%s\n' "$(cat "$state.ignore6")" ;;
        connection.dns-over-tls) printf '%s\n' "$(cat "$state.tls")" ;;
        *) printf '\n' ;;
        esac
    done
    IFS=$old_ifs
}

# "connection modify uuid u-1 SETTING VALUE...".
modify() {
    shift 4
    while [ $# -ge 2 ]; do
        case "$1" in
        ipv4.dns) printf '%s' "$2" > "$state.dns" ;;
        ipv4.ignore-auto-dns) printf '%s' "$2" > "$state.ignore" ;;
        ipv6.dns) printf '%s' "$2" > "$state.dns6" ;;
        ipv6.ignore-auto-dns) printf '%s' "$2" > "$state.ignore6" ;;
        connection.dns-over-tls) printf '%s' "$2" > "$state.tls" ;;
        esac
        shift 2
    done
}

case "$*" in
"connection modify uuid u-1 "*)
    modify "$@" ;;
"connection modify uuid "*)
    echo "Error: unknown connection '$4'." >&2
    exit 10 ;;
"-t -f DEVICE,TYPE,STATE,CON-UUID device status")
    if [ -n "${FAKE_NM_DISCONNECTED:-}" ]; then
        printf 'lo:loopback:connected (externally):lo-uuid\nv0:ethernet:disconnected:\nv1:ethernet:disconnected:\n'
    else
        printf 'lo:loopback:connected (externally):lo-uuid\nv0:ethernet:connected:u-1\nv1:ethernet:disconnected:\n'
    fi ;;
*"device reapply v0" | *"connection up uuid u-1")
    if [ -z "${FAKE_NM_DEVICE_STUCK:-}" ]; then
        cp "$state.dns" "$state.device"
        cp "$state.dns6" "$state.device6"
    fi ;;
"-e no -g IP4.DNS,IP6.DNS device show v0")
    case "${FAKE_NM_METHOD6:-disabled}" in
    disabled | ignore) shown6= ;;
    *) shown6=$(sed 's/,/ | /g' "$state.device6") ;;
    esac
    printf '%s\n%s\n' "$(sed 's/,/ | /g' "$state.device")" "$shown6" ;;
*"-g "*" connection show uuid u-1" | *"-g "*" connection show id "*)
    profile_values "$@" ;;
*"-g "*" connection show uuid "*)
    echo "Error: $7 - no such connection profile." >&2
    exit 10 ;;
esac
exit 0
