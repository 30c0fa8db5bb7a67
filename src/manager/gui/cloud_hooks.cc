#include "manager/gui/cloud_hooks.h"

namespace manager {

// The cloud exchange is not part of this build: the counter tiles stay empty.
void InstallCloudHooks(Forms&) {}

}  // namespace manager
