// A second copy of CallRegister with its own state, for a second host
// thread calling at the same time as the first (CashDeskCall.S is not
// reentrant).
#define _CallRegister _CallRegister2
#include "CashDeskCall.S"
