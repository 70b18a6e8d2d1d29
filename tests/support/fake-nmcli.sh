#!/bin/sh
# Stands in for nmcli in tests: records every call's arguments, NUL-separated, one file per call
# in $FAKE_NM_LOG, and answers like a NetworkManager with one ethernet device v0 whose active
# profile has the UUID u-1 and the name $FAKE_NM_NAME. "connection modify" changes the profile's
# ipv4.dns and ipv4.ignore-auto-dns, kept in files beside the log.
#   FAKE_NM_DNS              the profile's first ipv4.dns (comma-separated)
#   FAKE_NM_IGNORE_AUTO_DNS  the profile's first ipv4.ignore-auto-dns (default no)
#   FAKE_NM_FAIL_ON          fail (exit 10, "Error: ..." on stderr) when a call has this word
state=$FAKE_NM_LOG/../profile
[ -f "$state.dns" ] || printf '%s' "${FAKE_NM_DNS:-}" > "$state.dns"
[ -f "$state.ignore" ] || printf '%s' "${FAKE_NM_IGNORE_AUTO_DNS:-no}" > "$state.ignore"
n=$(ls "$FAKE_NM_LOG" | wc -l)
printf '%s\0' "$@" > "$FAKE_NM_LOG/$(printf %04d "$n")"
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
        ipv4.dns) printf '%s\n' "$(cat "$state.dns")" ;;
        ipv4.ignore-auto-dns) printf '%s\n' "$(cat "$state.ignore")" ;;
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
        esac
        shift 2
    done
}

case "$*" in
"connection modify uuid u-1 "*)
    modify "$@" ;;
"-t -f DEVICE,TYPE,CON-UUID device status")
    printf 'lo:loopback:lo-uuid\nv0:ethernet:u-1\nv1:ethernet:\n' ;;
*"-g connection.id connection show uuid lo-uuid")
    printf 'lo\n' ;;
*"-g "*" connection show uuid u-1" | *"-g "*" connection show id "*)
    profile_values "$@" ;;
esac
exit 0
