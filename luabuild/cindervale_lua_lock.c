#define _GNU_SOURCE
#include "cindervale_lua_lock.h"

#include <pthread.h>

/* Initialised statically, so it works before any constructor runs and outlives every
** destructor; never destroyed. */
static pthread_mutex_t lua_core_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* Neither call can fail for a recursive mutex used in pairs by its owner (the recursion
** count is unsigned int), so their results are not checked. */
void cindervale_lua_lock(void) {
  pthread_mutex_lock(&lua_core_lock);
}

void cindervale_lua_unlock(void) {
  pthread_mutex_unlock(&lua_core_lock);
}
