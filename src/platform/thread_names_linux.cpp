// Thread names as Linux keeps them (/proc/<pid>/task/<tid>/comm): 15 characters at most.
#include <pthread.h>

#include <cstring>

#include "platform/workers.h"

namespace ovelo {

void name_this_thread(const char* name) {
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof shortened - 1);
  pthread_setname_np(pthread_self(), shortened);
}

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace ovelo
