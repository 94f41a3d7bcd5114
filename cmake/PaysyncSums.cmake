# cmake -D KIT_DIR=... -D FILES=a;b;c -P PaysyncSums.cmake: writes
# KIT_DIR/SHA256SUMS in the format of sha256sum (hash, two blanks, name).
set(text "")
foreach(name IN LISTS FILES)
    file(SHA256 ${KIT_DIR}/${name} hash)
    string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE ${KIT_DIR}/SHA256SUMS "${text}")
