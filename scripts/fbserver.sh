#!/usr/bin/env bash
# A private Firebird server for tests and benchmarks, in a folder of its own:
# its own configuration (port on 127.0.0.1 only), security database, SYSDBA
# password and lock folder, so it never meets the packaged server or another
# run. The SYSDBA password is $PAYSYNC_TEST_SYSDBA_PASSWORD, else the fixed
# test value below; it is kept in DIR/sysdba.password.
#
#   fbserver.sh prepare DIR [PORT]  lay out DIR (no server started)
#   fbserver.sh start DIR [PORT]    prepare if needed, start, print "port P pid N"
#   fbserver.sh stop DIR            stop by pid: TERM, KILL when not ended after 10 s
#   fbserver.sh status DIR          print "running port P pid N" (exit 0) or "stopped" (exit 1)
#   fbserver.sh tool NAME ARGS...   run a tool (gfix, gbak, isql, ...) of the servers' Firebird
#
# Without PORT a free one is chosen (the one in DIR/port when DIR was
# prepared before), within $PAYSYNC_TEST_PORTS (FIRST-LAST) when set.
# Databases go in DIR/db, which the server can write to whatever user it
# runs as. DIR/server.argv holds the command that runs the server from this
# machine, one word a line (the test support starts servers by it).
#
# Firebird 3 and 4 are both served: the newest installed is found, or the
# one PAYSYNC_FB_LIB names (its folder of plugins, intl and firebird.msg);
# PAYSYNC_FB_CONF, PAYSYNC_FB_SERVER and PAYSYNC_FB_ISQL give its
# configuration folder, server and isql when they are elsewhere. The real
# programs are used, not the wrappers of some distributions that reset
# FIREBIRD. With PAYSYNC_TEST_SERVER_ROOT=ROOT the whole script runs in the
# system root ROOT (scripts/fb4root.sh): the server is ROOT's Firebird, on
# this machine's network and /tmp.
set -euo pipefail

default_password=paysync-test-sysdba
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "${PAYSYNC_TEST_SERVER_ROOT:-}" ]; then
    server_root=$PAYSYNC_TEST_SERVER_ROOT
    case ${1:-} in
        prepare | start)
            # DIR as seen from here: the root sees this machine's /tmp and
            # source tree only, and relative paths are resolved here.
            [ $# -ge 2 ] && mkdir -p "$2" && set -- "$1" "$(cd "$2" && pwd)" "${@:3}" ;;
        stop | status)
            [ $# -ge 2 ] && [ -d "$2" ] && set -- "$1" "$(cd "$2" && pwd)" "${@:3}" ;;
    esac
    rc=0
    PAYSYNC_TEST_SERVER_ROOT= PAYSYNC_FB4_ROOT=$server_root \
        bash "$here/fb4root.sh" exec bash "$here/fbserver.sh" "$@" || rc=$?
    # The server is run from here through the same root.
    if [ "$rc" -eq 0 ] && [ "$1" != stop ] && [ "$1" != status ] && [ -f "$2/server.argv" ]; then
        { printf '%s\n' "$(command -v env)" "PAYSYNC_FB4_ROOT=$server_root" "$(command -v bash)" "$here/fb4root.sh" exec
          cat "$2/server.argv"; } > "$2/server.argv.new"
        mv "$2/server.argv.new" "$2/server.argv"
    fi
    exit "$rc"
fi

# The Firebird installation: the newest version found, or the one given.
fb_lib=${PAYSYNC_FB_LIB:-}
if [ -z "$fb_lib" ]; then
    for candidate in /usr/lib/*/firebird/5.0 /usr/lib/*/firebird/4.0 /usr/lib/*/firebird/3.0 /opt/firebird; do
        [ -d "$candidate/plugins" ] && { fb_lib=$candidate; break; }
    done
fi
fb_version=$(basename "${fb_lib:-unknown}")
fb_conf=${PAYSYNC_FB_CONF:-/etc/firebird/$fb_version}
[ -f "$fb_conf/plugins.conf" ] || fb_conf=$fb_lib
# Debian 13 keeps the real programs in /usr/lib/firebird/VERSION/bin and
# puts wrappers in /usr/sbin and /usr/bin that set FIREBIRD themselves.
fb_bin=/usr/lib/firebird/$fb_version/bin
if [ -z "${PAYSYNC_FB_SERVER:-}" ]; then
    for candidate in "$fb_bin/firebird" /usr/sbin/firebird "$fb_lib/bin/firebird"; do
        [ -x "$candidate" ] && { PAYSYNC_FB_SERVER=$candidate; break; }
    done
fi
fb_server=${PAYSYNC_FB_SERVER:-/usr/sbin/firebird}
if [ -z "${PAYSYNC_FB_ISQL:-}" ]; then
    for candidate in "$fb_bin/isql-fb" /usr/bin/isql-fb "$fb_lib/bin/isql"; do
        [ -x "$candidate" ] && { PAYSYNC_FB_ISQL=$candidate; break; }
    done
fi
fb_isql=${PAYSYNC_FB_ISQL:-isql-fb}
# The security database is named by its version's on-disk structure.
security=security${fb_version%%.*}.fdb

die() { echo "fbserver: $*" >&2; exit 1; }

# Waits on conditions give up only after this many seconds: a loaded machine
# can take long to start or end a server, and a wait that ends early only
# turns slowness into a failure.
wait_limit=60

# Alive and not a zombie waiting for a parent that does not reap it.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# Some thread of process $1 still runs. Its main thread can be a zombie
# while the others still close its files, the listening socket among them.
any_thread() {
    local task state
    for task in /proc/"$1"/task/*/stat; do
        state=$(awk '{print $3}' "$task" 2>/dev/null) || continue
        [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] && return 0
    done
    return 1
}

# Process $1 is the server of folder $2: a firebird run with FIREBIRD=$2.
# A pid in a folder's pid file may have been given to another process since.
# A zombie main thread shows no environment any more: its name must do.
serves() {
    local env
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = firebird ] || return 1
    env=$({ tr '\0' '\n' < "/proc/$1/environ"; } 2>/dev/null) || return 0
    [ -z "$env" ] || grep -qxF "FIREBIRD=$2" <<< "$env"
}

# Waits until process $1 (server of $2) has ended with all its threads.
wait_ended() {
    local end=$((SECONDS + wait_limit))
    while serves "$1" "$2" && any_thread "$1"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.02
    done
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Server ports are chosen below the kernel's range for outgoing connections:
# a port in that range can be taken at any moment as the local end of some
# client's connection, and the server's bind then fails (it waits and retries
# instead of listening).
# PAYSYNC_TEST_PORTS=FIRST-LAST keeps them in that range instead.
free_port() {
    local low high port tries
    if [ -n "${PAYSYNC_TEST_PORTS:-}" ]; then
        [[ $PAYSYNC_TEST_PORTS =~ ^([0-9]+)-([0-9]+)$ ]] || die "PAYSYNC_TEST_PORTS must be FIRST-LAST"
        low=${BASH_REMATCH[1]} high=${BASH_REMATCH[2]}
        [ "$low" -ge 1024 ] && [ "$high" -le 65535 ] && [ "$low" -le "$high" ] ||
            die "PAYSYNC_TEST_PORTS must be FIRST-LAST within 1024-65535"
    else
        low=$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null) || low=32768
        [ "${low:-0}" -gt 11000 ] || low=32768
        high=$((low - 1)) low=10000
    fi
    for tries in $(seq 1 200); do
        port=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
        port_open "$port" || { echo "$port"; return 0; }
    done
    die "no free port found between $low and $high"
}

# The inode of the socket listening on port $1, nothing when none.
listener_inode() {
    local hex
    hex=$(printf ':%04X' "$1")
    awk -v port="$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10; exit }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Whether process $1 holds the socket listening on port $2. No pipe into
# grep -q here: under pipefail the writer's SIGPIPE, when grep stops at an
# early match, would turn a found socket into a failure.
listens() {
    local inode fd
    inode=$(listener_inode "$2")
    [ -n "$inode" ] || return 1
    for fd in /proc/"$1"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
    done
    return 1
}

write_conf() {
    local dir=$1 port=$2
    cat > "$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
SecurityDatabase = $dir/$security
UdfAccess = None
EOF
    echo "$port" > "$dir/port"
}

prepare() {
    local dir=$1 port=${2:-}
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ -n "$fb_lib" ] && [ -d "$fb_lib/plugins" ] || die "no Firebird found (install firebird3.0-server or set PAYSYNC_FB_LIB)"
    [ -x "$fb_server" ] || die "$fb_server is missing (install firebird3.0-server or set PAYSYNC_FB_SERVER)"
    mkdir -p "$dir/lock" "$dir/intl" "$dir/db"
    # The server may run as another user than the one who laid out DIR.
    chmod 0777 "$dir/db" "$dir/lock"
    chmod 0755 "$dir"
    [ -n "$port" ] || port=$(cat "$dir/port" 2>/dev/null || free_port)
    write_conf "$dir" "$port"
    cp "$fb_conf/plugins.conf" "$dir/plugins.conf"
    echo "security.db = $dir/$security" > "$dir/databases.conf"
    # Copies, not links: the engine resolves a linked module to its real
    # folder and then does not find it under DIR (a character set), or
    # refuses it ("Actual module name does not match requested", a plugin
    # of Firebird 4).
    rm -rf "$dir/plugins" "$dir/firebird.msg" "$dir/intl/libfbintl.so" "$dir/intl/fbintl.conf"
    cp -R "$fb_lib/plugins" "$dir/plugins"
    cp "$fb_lib/firebird.msg" "$dir/firebird.msg"
    cp "$fb_lib/intl/libfbintl.so" "$dir/intl/libfbintl.so"
    cp "$fb_conf/fbintl.conf" "$dir/intl/fbintl.conf"
    # The password file is written last: without it the folder's security
    # database is made again from nothing.
    if [ ! -f "$dir/sysdba.password" ]; then
        local password=${PAYSYNC_TEST_SYSDBA_PASSWORD:-$default_password}
        [ -n "$password" ] || die "the SYSDBA password must not be empty"
        rm -f "$dir/$security"
        # Embedded, under DIR's configuration: the user goes into DIR's own
        # security database, which has no user before.
        printf "CREATE DATABASE '%s';\nCREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" \
            "${dir//\'/\'\'}/$security" "${password//\'/\'\'}" |
            FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "$fb_isql" -q -bail -user SYSDBA > "$dir/prepare.log" 2>&1 ||
            { cat "$dir/prepare.log" >&2; rm -f "$dir/$security"; die "could not set the SYSDBA password"; }
        chmod 0666 "$dir/$security"
        rm -f "$dir/lock"/fb_* "$dir/lock"/fb12_*
        (umask 077 && printf '%s\n' "$password" > "$dir/sysdba.password.new") &&
            mv "$dir/sysdba.password.new" "$dir/sysdba.password"
    fi
    printf '%s\n' "$fb_server" > "$dir/server.argv"
    echo "$dir"
}

running_pid() {
    local dir=$1 pid
    pid=$(cat "$dir/firebird.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && alive "$pid" && serves "$pid" "$dir" || return 1
    echo "$pid"
}

# Starts the server of DIR on its port; prints the pid. Fails with 1 when the
# server ended, 2 when another program listens on the port, 3 when it did
# not listen within $wait_limit s (the server is killed then).
launch() {
    local dir=$1 port=$2 pid end
    rm -f "$dir/firebird.pid"
    # Lock files of a server that was killed would make the new one hang.
    rm -f "$dir/lock"/fb_* "$dir/lock"/fb12_*
    # The pid is written by the shell that becomes the server. Every stream
    # of the background job is redirected, so no caller reading this
    # script's output (as in $(...)) waits for the server to end.
    (
        cd "$dir" || exit 1
        export FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock
        exec setsid bash -c 'echo $$ > firebird.pid.new && mv firebird.pid.new firebird.pid; exec "$0"' "$fb_server"
    ) > "$dir/server.out" 2>&1 < /dev/null &
    local starter=$!
    end=$((SECONDS + wait_limit))
    until [ -s "$dir/firebird.pid" ]; do
        [ "$SECONDS" -lt "$end" ] || { kill -KILL "$starter" 2>/dev/null; return 3; }
        sleep 0.02
    done
    pid=$(cat "$dir/firebird.pid")
    while [ "$SECONDS" -lt "$end" ]; do
        alive "$pid" || { rm -f "$dir/firebird.pid"; return 1; }
        if [ -n "$(listener_inode "$port")" ]; then
            if listens "$pid" "$port"; then
                echo "$pid"
                return 0
            fi
            kill -KILL "$pid" 2>/dev/null || true
            rm -f "$dir/firebird.pid"
            return 2
        fi
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/firebird.pid"
    return 3
}

start() {
    local dir=$1 given=${2:-} port pid attempt rc=0
    dir=$(prepare "$dir" "$given")
    if pid=$(running_pid "$dir"); then
        die "already running in $dir (pid $pid)"
    fi
    port=$(cat "$dir/port")
    # A server of this folder that was killed may still be closing its
    # socket: its port is not taken by another program.
    if pid=$(cat "$dir/firebird.pid" 2>/dev/null) && [ -n "$pid" ]; then
        wait_ended "$pid" "$dir" || die "the earlier server of $dir (pid $pid) did not end within $wait_limit s"
    fi
    rm -f "$dir/firebird.pid"
    for attempt in 1 2 3; do
        if port_open "$port"; then
            rc=2
        else
            pid=$(launch "$dir" "$port") && { echo "port $port pid $pid"; return 0; }
            rc=$?
        fi
        [ "$rc" -ne 1 ] && [ -z "$given" ] || break
        port=$(free_port)
        write_conf "$dir" "$port"
    done
    cat "$dir/server.out" "$dir/firebird.log" 2>/dev/null >&2 || true
    case $rc in
        1) die "the server ended at start" ;;
        2) die "port $port is taken" ;;
        *) die "the server did not listen on port $port within $wait_limit s" ;;
    esac
}

stop() {
    local dir=$1 pid end
    if ! pid=$(running_pid "$dir"); then
        # One that was killed may still be closing its files.
        if pid=$(cat "$dir/firebird.pid" 2>/dev/null) && [ -n "$pid" ]; then
            wait_ended "$pid" "$dir" || die "the server of $dir (pid $pid) did not end within $wait_limit s"
        fi
        rm -f "$dir/firebird.pid"
        echo "stopped"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    end=$((SECONDS + 10))
    while alive "$pid" && [ "$SECONDS" -lt "$end" ]; do
        sleep 0.02
    done
    # The server does not always end on TERM: then as a crash would.
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
    wait_ended "$pid" "$dir" || die "the server of $dir (pid $pid) did not end within $wait_limit s"
    rm -f "$dir/firebird.pid"
    echo "stopped"
}

status() {
    local dir=$1 pid
    if pid=$(running_pid "$dir"); then
        echo "running port $(cat "$dir/port") pid $pid"
    else
        echo "stopped"
        return 1
    fi
}

# The real program of the tool NAME of this Firebird.
tool() {
    local name=$1 candidate
    shift
    [ "$name" = isql ] && exec "$fb_isql" "$@"
    for candidate in "$fb_bin/$name" "$fb_lib/bin/$name" "/usr/bin/$name"; do
        [ -x "$candidate" ] && exec "$candidate" "$@"
    done
    die "no $name of Firebird $fb_version"
}

[ $# -ge 2 ] || die "usage: fbserver.sh prepare|start DIR [PORT] | stop DIR | status DIR | tool NAME ARGS..."
command=$1
shift
case $command in
    prepare) prepare "$@" > /dev/null ;;
    start) start "$@" ;;
    stop) stop "$1" ;;
    status) status "$1" ;;
    tool) tool "$@" ;;
    *) die "unknown command $command" ;;
esac
