# Encrypted DNS servers on 127.0.0.1 for the Windows stage, sourced by scripts/test-windows.sh,
# with a certificate for dns.lumaro.test from a test CA made here with the openssl command, and a
# second CA that signed nothing (a CA file that must not make the server trusted):
# - Debian's unbound serving DNS over TLS, and plain DNS for the front below; it answers
#   www.baidu.com itself and looks nothing else up, so nothing leaves the machine;
# - Debian's dnsdist serving DNS over HTTPS in front of it: unbound's own DNS over HTTPS speaks
#   HTTP/2 only, and Wine's WinHTTP only HTTP/1.1; dnsdist speaks both.
# Ports are picked at random; a port some other program holds means another try.
#
#   encrypted_bed_start WORK   sets encrypted_bed_tls_port, encrypted_bed_https_port,
#                              encrypted_bed_name, encrypted_bed_ca, encrypted_bed_other_ca
#   encrypted_bed_stop         ends the servers it started, by their pids

encrypted_bed_pids=()
encrypted_bed_tls_port=
encrypted_bed_https_port=
encrypted_bed_name=dns.lumaro.test
encrypted_bed_ca=
encrypted_bed_other_ca=

encrypted_bed_certificates() { # encrypted_bed_certificates DIR
    local dir=$1 ca
    mkdir -p "$dir"
    for ca in ca other-ca; do
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/$ca.key" -out "$dir/$ca.pem" -days 2 \
            -subj "/CN=LumaroDNS Test $ca" -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    done
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
        -subj "/CN=$encrypted_bed_name" 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
        "$encrypted_bed_name" >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
    encrypted_bed_ca=$dir/ca.pem
    encrypted_bed_other_ca=$dir/other-ca.pem
}

encrypted_bed_unbound() { # encrypted_bed_unbound DIR TLS-PORT PLAIN-PORT
    local dir=$1 tls=$2 plain=$3
    {
        printf 'server:\n'
        printf '    username: ""\n    chroot: ""\n    directory: "%s"\n    pidfile: ""\n' "$dir"
        printf '    use-syslog: no\n    logfile: ""\n    verbosity: 1\n    num-threads: 1\n'
        printf '    so-reuseport: no\n    do-ip6: no\n'
        printf '    interface: 127.0.0.1@%s\n    tls-port: %s\n' "$tls" "$tls"
        printf '    interface: 127.0.0.1@%s\n' "$plain"
        printf '    tls-service-key: "%s/server.key"\n    tls-service-pem: "%s/server.pem"\n' "$dir" "$dir"
        printf '    access-control: 127.0.0.0/8 allow\n    module-config: "iterator"\n'
        printf '    local-zone: "." static\n    local-data: "www.baidu.com. 60 IN A 1.2.3.4"\n'
        printf 'remote-control:\n    control-enable: no\n'
    } >"$dir/unbound.conf"
    unbound -d -c "$dir/unbound.conf" >>"$dir/unbound.log" 2>&1 &
    encrypted_bed_pids+=($!)
}

encrypted_bed_dnsdist() { # encrypted_bed_dnsdist DIR BACKEND-PORT HTTPS-PORT
    local dir=$1
    # No security poll: dnsdist would otherwise look up its version's status on the Internet.
    {
        printf 'setSecurityPollSuffix("")\nsetACL({"127.0.0.0/8"})\n'
        printf 'newServer({address="127.0.0.1:%s"})\n' "$2"
        printf 'addDOHLocal("127.0.0.1:%s", "%s/server.pem", "%s/server.key", "/dns-query")\n' "$3" "$dir" "$dir"
    } >"$dir/dnsdist.conf"
    dnsdist --supervised --disable-syslog -C "$dir/dnsdist.conf" >>"$dir/dnsdist.log" 2>&1 &
    encrypted_bed_pids+=($!)
}

encrypted_bed_answers() { # encrypted_bed_answers PORT: true once a server takes TLS there (bounded wait)
    local _
    for _ in $(seq 50); do
        openssl s_client -connect "127.0.0.1:$1" -servername "$encrypted_bed_name" -CAfile "$encrypted_bed_ca" \
            -verify_return_error </dev/null >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

encrypted_bed_try() { # encrypted_bed_try DIR
    local dir=$1 plain port
    encrypted_bed_tls_port=$((20000 + RANDOM % 20000))
    encrypted_bed_https_port=$((encrypted_bed_tls_port + 1))
    plain=$((encrypted_bed_tls_port + 2))
    encrypted_bed_unbound "$dir" "$encrypted_bed_tls_port" "$plain"
    encrypted_bed_dnsdist "$dir" "$plain" "$encrypted_bed_https_port"
    for port in "$encrypted_bed_tls_port" "$encrypted_bed_https_port"; do
        encrypted_bed_answers "$port" || {
            encrypted_bed_stop
            return 1
        }
    done
}

encrypted_bed_start() { # encrypted_bed_start WORK
    local dir=$1/encrypted tool _
    for tool in unbound dnsdist openssl; do
        command -v "$tool" >/dev/null || {
            echo "encrypted-bed: $tool is missing" >&2
            return 1
        }
    done
    encrypted_bed_certificates "$dir"
    for _ in 1 2 3; do
        encrypted_bed_try "$dir" && return 0
    done
    echo "encrypted-bed: the servers did not start:" >&2
    cat "$dir"/*.log >&2
    return 1
}

encrypted_bed_stop() {
    local pid
    for pid in "${encrypted_bed_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ ${#encrypted_bed_pids[@]} -eq 0 ] || wait "${encrypted_bed_pids[@]}" 2>/dev/null || true
    encrypted_bed_pids=()
}
