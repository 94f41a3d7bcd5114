#!/usr/bin/env bash
# scripts/fbserver.sh from the shell: start, status, a client over TCP with
# the folder's own password, a second start refused, a kill survived, a
# given port, a port range and an environment password honoured, stop by
# pid. The client is the machine's isql-fb, whatever server the script runs
# (PAYSYNC_TEST_SERVER_ROOT).
set -uo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fbserver-test-XXXXXX")
failures=0

cleanup() {
    bash "$script" stop "$work/a" > /dev/null 2>&1
    bash "$script" stop "$work/b" > /dev/null 2>&1
    bash "$script" stop "$work/d" > /dev/null 2>&1
    bash "$script" stop "$work/e" > /dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

# Runs SQL on DIR's server as SYSDBA with PASSWORD; prints isql's output.
sql() {  # sql PORT DATABASE PASSWORD SQL
    printf '%s\n' "$4" | FIREBIRD_LOCK=$work/client-lock isql-fb -q -ch WIN1251 -user SYSDBA -password "$3" "127.0.0.1/$1:$2" 2>&1
}

mkdir -p "$work/client-lock"

# Waits until process $1 has ended with every thread (its main thread can
# be a zombie while the others still close its files); fails after 60 s.
ended() {
    local end=$((SECONDS + 60)) task state running
    while [ "$SECONDS" -lt "$end" ]; do
        running=
        for task in /proc/"$1"/task/*/stat; do
            state=$(awk '{print $3}' "$task" 2>/dev/null) || continue
            [ "$state" = Z ] || [ "$state" = X ] || running=1
        done
        [ -z "$running" ] && return 0
        sleep 0.02
    done
    return 1
}

# A port nobody listens on, below the kernel's range for outgoing
# connections so that no client's connection takes it in the meantime.
spare_port() {
    python3 -c 'import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    port = random.randrange(10000, low)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break'
}

out=$(bash "$script" start "$work/a")
check "start prints the port and pid ($out)" grep -Eq '^port [0-9]+ pid [0-9]+$' <<< "$out"
port=$(awk '{print $2}' <<< "$out")
pid=$(awk '{print $4}' <<< "$out")
check "the pid is the server" test "$(cat "/proc/$pid/comm" 2>/dev/null)" = firebird
check "status says running" test "$(bash "$script" status "$work/a")" = "running port $port pid $pid"
password=$(cat "$work/a/sysdba.password")
check "the folder's password is not empty" test -n "$password"

db=$work/a/db/t.fdb
created=$(printf "SET SQL DIALECT 1;\nCREATE DATABASE '127.0.0.1/%s:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET WIN1251;\n" \
    "$port" "$db" "$password" | FIREBIRD_LOCK=$work/client-lock isql-fb -q 2>&1)
check "a database is made over TCP ($created)" test -f "$db"
check "the folder's password logs in" grep -q 'DIALECT *1' <<< "$(sql "$port" "$db" "$password" \
    "SELECT 'DIALECT', MON\$SQL_DIALECT FROM MON\$DATABASE;")"
check "another password does not" grep -q 'password' <<< "$(sql "$port" "$db" "${password}x" "SELECT 1 FROM RDB\$DATABASE;")"

check "a second start is refused" bash -c "! bash '$script' start '$work/a' 2> /dev/null"
check "the first server still runs" test "$(bash "$script" status "$work/a")" = "running port $port pid $pid"

kill -KILL "$pid"
check "a killed server ends" ended "$pid"
check "status after a kill says stopped" bash -c "! bash '$script' status '$work/a' > /dev/null"
out=$(bash "$script" start "$work/a")
check "a restart after a kill keeps the port ($out)" grep -q "^port $port pid " <<< "$out"
check "the database is still there" grep -q 'DIALECT *1' <<< "$(sql "$port" "$db" "$password" \
    "SELECT 'DIALECT', MON\$SQL_DIALECT FROM MON\$DATABASE;")"
pid=$(awk '{print $4}' <<< "$out")
check "stop says stopped" test "$(bash "$script" stop "$work/a")" = stopped
check "the server is gone" bash -c "! kill -0 $pid 2> /dev/null || grep -q '^State:.*Z' /proc/$pid/status"
check "status after stop says stopped and fails" bash -c "! bash '$script' status '$work/a' > /dev/null"
check "stop of a stopped server is fine" test "$(bash "$script" stop "$work/a")" = stopped

# A given port and a password from the environment.
given=$(spare_port)
out=$(PAYSYNC_TEST_SYSDBA_PASSWORD='env pass 2' bash "$script" start "$work/b" "$given")
check "the given port is used ($out)" grep -q "^port $given pid " <<< "$out"
check "the environment's password is kept" test "$(cat "$work/b/sysdba.password")" = 'env pass 2'
bdb=$work/b/db/u.fdb
printf "CREATE DATABASE '127.0.0.1/%s:%s' USER 'SYSDBA' PASSWORD 'env pass 2';\n" "$given" "$bdb" |
    FIREBIRD_LOCK=$work/client-lock isql-fb -q > /dev/null 2>&1
check "the environment's password logs in" test -f "$bdb"
check "the default one does not" grep -q 'password' <<< "$(sql "$given" "$bdb" "$password" "SELECT 1 FROM RDB\$DATABASE;")"
check "a taken port is refused" bash -c "! bash '$script' start '$work/c' '$given' 2> /dev/null"
bash "$script" stop "$work/c" > /dev/null 2>&1
# A folder whose port another program took before its first start moves on.
bash "$script" stop "$work/b" > /dev/null
bash "$script" prepare "$work/d" "$given"
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); print("listening", flush=True); time.sleep(30)' "$given" \
    > "$work/listener.out" &
listener=$!
end=$((SECONDS + 60))
until grep -q listening "$work/listener.out" 2> /dev/null || [ "$SECONDS" -ge "$end" ]; do sleep 0.02; done
out=$(bash "$script" start "$work/d")
check "a taken port is replaced when none was given ($out)" grep -Eq "^port [0-9]+ pid " <<< "$out"
check "by another one" bash -c "! grep -q '^port $given ' <<< '$out'"
kill "$listener"
bash "$script" stop "$work/d" > /dev/null
# PAYSYNC_TEST_PORTS keeps the chosen ports in its range.
ranged=$(spare_port)
out=$(PAYSYNC_TEST_PORTS=$ranged-$ranged bash "$script" start "$work/e")
check "the port comes from PAYSYNC_TEST_PORTS ($out)" grep -q "^port $ranged pid " <<< "$out"
bash "$script" stop "$work/e" > /dev/null
for bad in 9-8 20000 30000-20000 20000-70000; do
    check "PAYSYNC_TEST_PORTS=$bad is refused" \
        bash -c "! PAYSYNC_TEST_PORTS=$bad bash '$script' prepare '$work/f-$bad' 2> /dev/null"
done
check "usage errors fail" bash -c "! bash '$script' frobnicate '$work/a' 2> /dev/null && ! bash '$script' 2> /dev/null"

echo "$failures failed"
[ "$failures" -eq 0 ]
