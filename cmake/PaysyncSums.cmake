# cmake -D KIT_DIR=... -D FILES=a,b,c -P PaysyncSums.cmake: writes
# KIT_DIR/SHA256SUMS in the format of sha256sum (hash, two blanks, name).
string(REPLACE "," ";" files "${FILES}")
set(text "")
foreach(name IN LISTS files)
    file(SHA256 ${KIT_DIR}/${name} hash)
    string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE ${KIT_DIR}/SHA256SUMS "${text}")
