/*
 * Builds one Linux service on the first call and shares it with every caller.
 */
#include "platform/permissions/PermissionService.h"

#include "platform/permissions/LinuxPermissionService.h"

PermissionService& PermissionService::system() {
    static LinuxPermissionService service;
    return service;
}
