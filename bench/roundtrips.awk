# Round trips to the server in an strace log (strace -f -e trace=sendto,recvfrom):
# a receive on a socket after a send on the same socket by the same thread
# counts one; the receives of one answer after that do not. Netlink sends
# (the client's look at the host's addresses) are left out. Prints the total.
/sendto\(/ && !/AF_NETLINK/ { split($2, call, /[(,]/); sent[$1 " " call[2]] = 1 }
/recvfrom\(/ {
    split($2, call, /[(,]/)
    key = $1 " " call[2]
    if (sent[key]) { trips++; sent[key] = 0 }
}
END { print trips + 0 }
