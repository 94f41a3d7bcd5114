# Instruction counts of one callgrind dump, per payment.
#
#   awk -v payments=N -v own=PATTERN [-v top=K] -f callgrind-summary.awk callgrind.out.PID.1
#
# Prints "total <Ir per payment>", "bignum" (libtommath, the login's
# big-number arithmetic, which varies with its random keys), "rest" (total
# without it), "own <Ir per payment>", then "object
# <Ir> <name>" for the K objects of highest self cost and "function <Ir>
# <name>" for the K functions of highest self cost inside the objects whose
# path matches PATTERN. "own" is the self cost of those objects plus what
# their direct calls into the C and C++ run-time libraries cost (malloc,
# memcpy, formatting, syslog...): the work of our code alone, without the
# client library or the engine it calls.
#
# File format: name compression "(id) name" on ob/cob and fn/cfn lines; a
# cost line after "calls=" is the inclusive cost of that call; cob= applies
# to the next call only and defaults to the caller's object.

function compressed(text, table,    id, rest) {
    if (match(text, /^\([0-9]+\)/)) {
        id = substr(text, 2, RLENGTH - 2)
        rest = substr(text, RLENGTH + 1)
        sub(/^ /, "", rest)
        if (rest != "") table[id] = rest
        return table[id]
    }
    return text
}

function runtime(object) {
    return object ~ /\/(libc\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|ld-linux)/
}

# Run-time entries that come back into our code: their cost is counted
# where it is spent.
function callsback(function_name) {
    return function_name ~ /^(__libc_start_main|__libc_start_call_main|exit|__cxa_finalize|_dl_)/
}

BEGIN {
    if (top == "") top = 8
    if (payments <= 0) payments = 1
}

/^ob=/ { ob = compressed(substr($0, 4), objects); next }
/^cob=/ { cob = compressed(substr($0, 5), objects); next }
/^fn=/ { fn = compressed(substr($0, 4), functions); next }
/^cfn=/ { cfn = compressed(substr($0, 5), functions); next }
/^calls=/ { incall = 1; next }
/^totals:/ { totals = $2; next }
/^[0-9+*-]/ {
    if (incall) {
        callee = cob != "" ? cob : ob
        if (ob ~ own && runtime(callee) && !callsback(cfn)) owncalls += $2
        incall = 0
        cob = ""
    } else {
        self[ob] += $2
        fnself[ob "\t" fn] += $2
        sum += $2
    }
    next
}

function printtop(array, label,    key, best, bestkey, n, shown, name) {
    for (n = 0; n < top; ++n) {
        best = -1
        for (key in array)
            if (!(key in shown) && array[key] > best) { best = array[key]; bestkey = key }
        if (best <= 0) break
        shown[bestkey] = 1
        name = bestkey
        sub(/^[^\t]*\t/, "", name)
        if (label == "object") sub(/^.*\//, "", name)
        printf "%s %.0f %s\n", label, best / payments, name
    }
}

END {
    if (totals == "") totals = sum
    printf "total %.0f\n", totals / payments
    # The big-number arithmetic of the password exchange: its count follows
    # the random keys of each login, so it varies from payment to payment.
    for (o in self) if (o ~ /libtommath/) bignum += self[o]
    printf "bignum %.0f\n", bignum / payments
    printf "rest %.0f\n", (totals - bignum) / payments
    for (o in self) if (o ~ own) ownself += self[o]
    printf "own %.0f\n", (ownself + owncalls) / payments
    printf "ownself %.0f\n", ownself / payments
    printtop(self, "object")
    for (k in fnself) {
        split(k, parts, "\t")
        if (parts[1] ~ own) ownfn[k] = fnself[k]
    }
    printtop(ownfn, "function")
}
