/* Includes paysync.h as a host does and uses its string helpers; compiled
 * as C and as C++ under each standard of tests/packaging/CMakeLists.txt. */
#include <paysync.h>

int main(void)
{
    char *text = paysync_string_from("0000412");
    int length = (int)paysync_string_length(text);
    paysync_string_release(&text);
    return length == 7 ? 0 : 1;
}
