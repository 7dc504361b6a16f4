/* A middleware library that lacks GetNewClient, for the loader's failure text. */
#include <stdint.h>
#include <stdlib.h>

/* These exist so that a lookup by name succeeds. The parameters are left out, so none of them may
   be called through its real signature. */
int32_t CreateServer(void) { return -1; }
int32_t SetServer(void) { return -1; }
int32_t SetServerPort(void) { return -1; }
int32_t SetServerSSLPort(void) { return -1; }
int32_t DestroyServer(void) { return -1; }
int32_t SetServerCallback(void) { return -1; }
int32_t SetTempFolder(void) { return -1; }
int32_t GenerateToken(void) { return -1; }
int32_t ExtendedVerify(void) { return -1; }
int32_t ExtendedLogout(void) { return -1; }
int32_t SetClientCallback(int32_t kind, void* proc) { (void)kind; (void)proc; return 0; }
/* The block comes from this library's malloc and has to go back through GlobalFreePVar. */
void* GlobalAllocPVar(int32_t size) { return malloc((size_t)size + 1); }
void GlobalFreePVar(void* block) { free(block); }
