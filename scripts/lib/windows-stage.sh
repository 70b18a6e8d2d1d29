# What the Windows stages share, sourced by scripts/test-windows.sh and
# scripts/windows-screenshots.sh: the MinGW cross build, the one Wine set-up (a fresh, private
# prefix in a work folder with a Chinese locale, the code pages of the users' systems; a private
# X display for the windows; the fonts a Chinese Windows shows its forms in) and a bed of real DNS
# servers on loopback addresses. Nothing of the machine's own Wine, fonts, display or network is
# touched; the *_cleanup/_stop functions end what was started.
#
#   windows_build BUILD HOST_BUILD [CMAKE-ARGS...]  the cross build (and the host's text
#                                   scrambler it runs); the arguments go to its configuration
#   wine_prefix_setup WORK          sets WINEPREFIX, DISPLAY, in_locale ("${in_locale[@]}" wine ...)
#   wine_prefix_cleanup             ends the prefix's Wine processes and the display
#   dns_bed_start WORK ADDRESS...   dnsmasq on each address, one port for all: sets dns_bed_port
#   dns_bed_stop

wine_xvfb_pid=
wine_work=
dns_bed_pids=()
dns_bed_port=

windows_build() {
    local build=$1 host_build=$2
    shift 2
    # The text scrambler runs at build time, so it is built for this machine.
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_TESTS=OFF -DLUMARO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$host_build" --target hidegen
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_BENCH=OFF \
        -DLUMARO_HIDEGEN="$PWD/$host_build/tools/hidegen" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)" "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

wine_prefix_setup() {
    wine_work=$1
    export WINEPREFIX="$wine_work/prefix" WINEDEBUG=-all WINEARCH=win64
    # No Mono or Gecko: nothing here needs them, and their installers would wait for a click.
    # No menu builder: installing under Wine would otherwise write the Start-menu entries as
    # menu entries, icons and file types into this machine's own desktop (~/.local/share,
    # ~/.config/menus).
    export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
    unset WAYLAND_DISPLAY
    # Wine takes its code pages from the locale: zh_CN gives the GBK (936) console of a Chinese
    # Windows. The locale is compiled into the work folder; the machine's own stay as they are.
    # It goes to Wine's processes only (through env), not to this shell.
    mkdir -p "$wine_work/locale"
    localedef -i zh_CN -f UTF-8 "$wine_work/locale/zh_CN.UTF-8" 2>/dev/null || true
    if [ -f "$wine_work/locale/zh_CN.UTF-8/LC_CTYPE" ]; then
        in_locale=(env LOCPATH="$wine_work/locale" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)
    else
        echo "wine-prefix: no zh_CN locale, Wine runs with the C locale's code pages" >&2
        in_locale=(env)
    fi

    # A display of our own for the window tests; Xvfb picks a free number and tells it.
    unset DISPLAY
    if command -v Xvfb >/dev/null; then
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_work/display" 2>"$wine_work/xvfb.log" &
        wine_xvfb_pid=$!
        local _
        for _ in $(seq 100); do
            [ -s "$wine_work/display" ] && break
            sleep 0.05
        done
        if [ -s "$wine_work/display" ]; then
            export DISPLAY=":$(head -n1 "$wine_work/display")"
        else
            echo "wine-prefix: Xvfb did not start; window tests will fail" >&2
        fi
    fi

    "${in_locale[@]}" wineboot -i >/dev/null 2>&1
    "${in_locale[@]}" wineserver -w
    # Wine links the user's Documents, Desktop and the like to this machine's home; the prefix
    # gets folders of its own, so what a program saves there (the export starts in Documents)
    # stays in the work folder.
    local link
    for link in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
        if [ -L "$link" ]; then
            rm -f "$link"
            mkdir -p "$link"
        fi
    done

    # 宋体 and the dialog font are Windows fonts; the bitmap Song-like face of WenQuanYi Zen Hei
    # stands in for them (crisp at 12 pixels). Wine draws the window frames itself (Managed=N:
    # no window manager needed), with the Marlett symbols of Debian's fonts-wine, which is not
    # installed: its Tahoma has no Chinese. The package file is fetched through apt into the work
    # folder and only that one font taken; without it the frames show letters for their buttons.
    local reg="$wine_work/setup.reg" face
    {
        printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
        for face in SimSun 宋体 NSimSun 新宋体 "MS Shell Dlg" "MS Shell Dlg 2"; do
            printf '"%s"="WenQuanYi Zen Hei Sharp"\r\n' "$face"
        done
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
    } | iconv -f UTF-8 -t UTF-16LE >"$reg"
    "${in_locale[@]}" wine reg import "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
    if (cd "$wine_work" && apt-get download fonts-wine >/dev/null 2>&1); then
        dpkg-deb -x "$wine_work"/fonts-wine_*.deb "$wine_work/fonts-wine" &&
            cp "$wine_work/fonts-wine/usr/share/wine/fonts/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/" || true
    fi
    "${in_locale[@]}" wineserver -w
    "${in_locale[@]}" wineserver -p
    "${in_locale[@]}" wine cmd /c exit 0
}

wine_prefix_cleanup() {
    # Ends the prefix's wineserver and every Wine process of the prefix, nothing else.
    [ -n "$wine_work" ] && [ -d "$wine_work/prefix" ] && WINEPREFIX="$wine_work/prefix" wineserver -k 2>/dev/null || true
    if [ -n "$wine_xvfb_pid" ]; then
        kill "$wine_xvfb_pid" 2>/dev/null || true
        wait "$wine_xvfb_pid" 2>/dev/null || true
    fi
}

# Real DNS servers on loopback addresses (Wine's own sockets cannot bind 127.0.0.0/8 addresses
# other than 127.0.0.1): a dnsmasq on each address, all on one port; a port some other program
# holds means another try.
dns_bed_try() {
    local work=$1 address pid _
    shift
    dns_bed_pids=()
    for address in "$@"; do
        dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --no-resolv --no-hosts \
            --bind-interfaces --listen-address="$address" -p "$dns_bed_port" \
            --address=/www.baidu.com/1.2.3.4 --log-facility=- 2>>"$work/dnsmasq.log" &
        dns_bed_pids+=($!)
    done
    # dnsmasq binds before it answers; ask until it does (bounded).
    for address in "$@"; do
        for _ in $(seq 50); do
            dig +time=1 +tries=1 -p "$dns_bed_port" @"$address" www.baidu.com A +short 2>/dev/null | grep -qx 1.2.3.4 &&
                continue 2
            sleep 0.1
        done
        dns_bed_stop
        return 1
    done
}

dns_bed_start() {
    local work=$1 _
    shift
    for _ in 1 2 3; do
        dns_bed_port=$((20000 + RANDOM % 20000))
        dns_bed_try "$work" "$@" && return 0
    done
    dns_bed_port=
    echo "windows-stage: dnsmasq did not start:" >&2
    cat "$work/dnsmasq.log" >&2
    return 1
}

dns_bed_stop() {
    local pid
    for pid in "${dns_bed_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ ${#dns_bed_pids[@]} -eq 0 ] || wait "${dns_bed_pids[@]}" 2>/dev/null || true
    dns_bed_pids=()
}
